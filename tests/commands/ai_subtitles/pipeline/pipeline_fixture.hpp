// The fixture of the transcribe-and-refine stage tests: the task store's fresh database
// stored as the process's database (keys and rows go there), a real run context on the
// recording application with its cancel signal, a manual clock and sleeper, the log
// capture, a closed Gemini breaker, and small file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "commands/api_keys/key_commands.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "database/database_state.hpp"
#include "http/client.hpp"
#include "runtime/cancel_signal.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles::testing {

inline constexpr std::string_view kPipelineLogTarget = "vexorant_lib::commands::ai_subtitles";
inline const std::string kPipelineGroup = "7a1b2c3d-0000-4000-8000-00000000beef";
inline const std::string kPipelineSubtask = "5e6f7a8b-0000-4000-8000-00000000cafe";

class PipelineTest : public TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    // The TLS library's one-time set-up keeps per-thread state of the thread that runs
    // it; done here on the test's own thread, the leak checker never sees it orphaned.
    ASSERT_TRUE(http::Client::create().has_value());
    database::global_database_slot().store(database::DatabaseState{dir_.path(), pool()});
    gemini_circuit_breaker::record_gemini_success();
    test_support::LogCapture::instance().clear();
    subtask_.id = kPipelineSubtask;
    subtask_.group_id = kPipelineGroup;
    subtask_.task_type = model::SubTaskType::transcribe_with_refine;
    context_ = std::make_unique<subtask_run::SubtaskRunContext>(app_, subtask_, cancel_.second, std::nullopt);
  }
  void TearDown() override {
    context_.reset();
    gemini_circuit_breaker::record_gemini_success();
    TaskStoreTest::TearDown();
  }

  PipelineServices services() { return PipelineServices{sleeper_, &clock_}; }
  subtask_run::SubtaskRunContext& context() { return *context_; }
  void cancel() { cancel_.first.send(); }

  void store_key(std::string_view provider, std::string_view key) {
    auto saved = api_keys::save_api_key(provider, key);
    ASSERT_TRUE(saved.has_value()) << saved.error();
  }

  // A file of these bytes in the test's own folder.
  std::filesystem::path write_file(const std::string& name, std::string_view bytes) {
    const auto path = files_.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // The "ai-subtask:progress" payloads sent so far.
  std::vector<nlohmann::json> progress() {
    std::vector<nlohmann::json> out;
    for (auto& event : events()) {
      if (event.name == "ai-subtask:progress") out.push_back(event.payload);
    }
    return out;
  }
  std::vector<std::string> log() const { return test_support::LogCapture::instance().lines(kPipelineLogTarget); }
  bool logged(std::string_view line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  test_support::TempDir files_;
  std::shared_ptr<runtime::ManualSleeper> sleeper_ = std::make_shared<runtime::ManualSleeper>(&clock_);
  model::SubTask subtask_;
  std::pair<runtime::CancelSender, runtime::CancelReceiver> cancel_ = runtime::cancel_channel();
  std::unique_ptr<subtask_run::SubtaskRunContext> context_;
};

}  // namespace vexorant::commands::ai_subtitles::testing
