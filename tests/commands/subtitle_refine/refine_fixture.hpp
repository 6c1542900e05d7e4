// The fixture of the refinement tests that talk to Gemini: the streaming and the plain
// endpoint fakes on one loopback server, a database of the test's own holding the Gemini
// key, a closed circuit breaker, a sleeper that records waits instead of waiting, and a
// subtask run context whose stream-chunk events the test reads back.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/subtitle_refine/refine_events.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "database/database_state.hpp"
#include "fakes/gemini_rest_fake.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "model/timed_text.hpp"
#include "runtime/clock.hpp"
#include "shell/app.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_refine::testing {

inline constexpr std::string_view kKey = "AIza-refine-test-key-0123456789";
inline constexpr std::string_view kLite = "gemini-2.5-flash-lite";
inline constexpr std::string_view kFlash = "gemini-2.5-flash";

// One "ai-subtask:stream-chunk" event as the page receives it.
struct Stage {
  std::string chunk_type;
  std::string content;
  nlohmann::json metadata;
};

// `count` words "w0", "w1", ... each 0.5 s long, word i from i × 0.5 s.
std::vector<model::WhisperWord> numbered_words(std::size_t count);

// A streamed answer of one chunk holding `text` with the finish reason.
fakes::Reply streamed(std::string_view text, std::string_view finish_reason = "STOP");

// The error reply of the service.
fakes::Reply gemini_error(int status, std::string_view google_status, std::string_view message = "refused");

// The texts of one target's log lines since the test began, as "LEVEL message".
std::vector<std::string> refine_log();

// Three failures that the breaker counts: it opens.
void open_breaker();

// Whether `text` is the breaker's refusal of `label`; the seconds left depend on the clock.
bool is_cooldown_refusal(std::string_view text, std::string_view label);

class RefineFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // With the stage sink of a real run context, or none.
  RefineEvents events();
  std::vector<Stage> stages();
  std::vector<std::string> stage_types();
  // The recorded requests whose path is `path`.
  std::vector<fakes::RecordedRequest> requests_to(const std::string& path) const;
  std::vector<runtime::Duration> waits() const { return sleeper_.waits(); }
  // The key store without a key.
  void forget_key();

  fakes::GeminiStreamFake stream_{std::string(kKey)};
  fakes::GeminiRestFake rest_{stream_.server(), std::string(kKey)};
  fakes::ScopedEnv env_;
  runtime::ManualSleeper sleeper_;
  RefineServices services_;

 private:
  test_support::TempDir temp_;
  database::DatabaseSlot slot_;
  database::DatabaseSlot empty_slot_;
  shell::AppHandle app_ = std::make_shared<shell::App>("app.vexorant.test");
  std::pair<runtime::CancelSender, runtime::CancelReceiver> cancel_ = runtime::cancel_channel();
  std::shared_ptr<subtask_run::SubtaskRunContext> context_;
  std::mutex mutex_;
  std::vector<Stage> stages_;
};

}  // namespace vexorant::commands::subtitle_refine::testing
