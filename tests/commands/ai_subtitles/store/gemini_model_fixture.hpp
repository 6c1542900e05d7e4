// What the tests of the Gemini-calling bodies share: a database slot of their own on a
// real database file (with the Gemini key stored encrypted, unless a test wants none), the
// loopback Gemini fake that the requests reach, a sleeper that records the waits instead
// of waiting, and short builders of the fake's replies.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/api_keys/key_commands.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "database/database_state.hpp"
#include "database/init_database.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/scoped_env.hpp"
#include "runtime/clock.hpp"
#include "support/log_capture.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::ai_subtitles::testing {

inline constexpr std::string_view kGeminiKey = "AIza-test-gemini-key-0123456789";

class GeminiModelFixture {
 public:
  // Puts the pool (already opened on `data_dir`) into the fixture's slot, stores the key
  // when `with_key`, points the Gemini base address at the fake and closes the breaker.
  void start(const std::filesystem::path& data_dir, const database::Pool& pool, bool with_key = true) {
    test_support::LogCapture::instance();
    ASSERT_TRUE(gemini_.started()) << gemini_.server().start_error();
    test_support::point_at(env_vars_, gemini_);
    slot_.store(database::DatabaseState{data_dir, pool});
    if (with_key) {
      auto saved = api_keys::save_api_key("gemini", kGeminiKey, key_context());
      ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    gemini_circuit_breaker::record_gemini_success();
    test_support::LogCapture::instance().clear();
  }

  ModelCallEnv env() { return ModelCallEnv{key_context(), &sleeper_}; }
  // An environment whose database was never opened.
  ModelCallEnv unopened_env() { return ModelCallEnv{api_keys::ApiKeyContext{&unopened_slot_, &clock_}, &sleeper_}; }

  fakes::GeminiStreamFake& gemini() { return gemini_; }
  std::size_t request_count() const { return gemini_.requests().size(); }
  // The models the requests went to, in order.
  std::vector<std::string> requested_models() const {
    std::vector<std::string> models;
    const std::string prefix = "/v1beta/models/";
    for (const auto& request : gemini_.requests()) {
      const std::string& path = request.path;
      models.push_back(path.substr(prefix.size(), path.rfind(':') - prefix.size()));
    }
    return models;
  }
  // The waits asked for, in whole seconds.
  std::vector<long> waits() const {
    std::vector<long> seconds;
    for (const auto wait : sleeper_.waits()) {
      seconds.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
    }
    return seconds;
  }

  // A streamed answer whose text comes in one event with the finish reason.
  static fakes::Reply answer(std::string_view text, std::string_view finish_reason = "STOP") {
    return fakes::Reply::event_stream(
        {fakes::Piece{fakes::GeminiStreamFake::event(fakes::GeminiStreamFake::chunk(text, finish_reason))}});
  }
  // The same text in two events, cut after the first: the stream breaks mid-reply.
  static fakes::Reply broken_answer(std::string_view text) {
    fakes::Reply reply = fakes::Reply::event_stream(
        {fakes::Piece{fakes::GeminiStreamFake::event(fakes::GeminiStreamFake::chunk(text))}});
    reply.ending = fakes::Ending::Cut;
    return reply;
  }
  // Retried by the error classifier, and not counted by the breaker.
  static fakes::Reply rate_limited() {
    return fakes::GeminiStreamFake::error(429, "RESOURCE_EXHAUSTED", "Resource has been exhausted.");
  }
  // Never retried.
  static fakes::Reply bad_request() {
    return fakes::GeminiStreamFake::error(400, "INVALID_ARGUMENT", "Request contains an invalid argument.");
  }
  static constexpr std::string_view kRateLimitedText =
      "API error (429): provider_status=RESOURCE_EXHAUSTED http_status=429";
  static constexpr std::string_view kBadRequestText =
      "API error (400): provider_status=INVALID_ARGUMENT http_status=400";

 private:
  api_keys::ApiKeyContext key_context() { return api_keys::ApiKeyContext{&slot_, &clock_}; }

  fakes::GeminiStreamFake gemini_{std::string(kGeminiKey)};
  fakes::ScopedEnv env_vars_;
  database::DatabaseSlot slot_;
  database::DatabaseSlot unopened_slot_;
  runtime::ManualClock clock_;
  runtime::ManualSleeper sleeper_;
};

}  // namespace vexorant::commands::ai_subtitles::testing
