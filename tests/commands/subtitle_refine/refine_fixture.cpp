// The Gemini fixture of the refinement tests.
#include "refine_fixture.hpp"

#include <fmt/core.h>

#include "commands/api_keys/key_commands.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "database/init_database.hpp"
#include "support/log_capture.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::subtitle_refine::testing {

using test_support::LogCapture;

// Supplies predictable words and replies, and sets up and tears down the environment the
// refinement tests run in. Word i starts at i × 0.5 s and ends where the next begins, so a test
// can work out a time from an index. SetUp directs Gemini traffic to the fake, closes the breaker,
// opens the database before saving the key in it, and clears the log last. The breaker is reached
// through free functions and outlives a fixture, so it is closed both before and after a test.
std::vector<model::WhisperWord> numbered_words(std::size_t count) {
  std::vector<model::WhisperWord> words;
  words.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    words.push_back(model::WhisperWord{.start = static_cast<double>(i) * 0.5,
                                       .end = static_cast<double>(i) * 0.5 + 0.5,
                                       .word = fmt::format("w{}", i)});
  }
  return words;
}

fakes::Reply streamed(std::string_view text, std::string_view finish_reason) {
  return fakes::Reply::event_stream(
      {fakes::Piece{fakes::GeminiStreamFake::event(fakes::GeminiStreamFake::chunk(text, finish_reason))}});
}

fakes::Reply gemini_error(int status, std::string_view google_status, std::string_view message) {
  return fakes::GeminiStreamFake::error(status, google_status, message);
}

std::vector<std::string> refine_log() { return LogCapture::instance().lines(log_target); }

// A failed assertion here only leaves this function; the calling test runs on.
void open_breaker() {
  for (int i = 0; i < 3; ++i) {
    gemini_circuit_breaker::record_gemini_failure("API error (503): provider_status=UNAVAILABLE http_status=503");
  }
  ASSERT_TRUE(gemini_circuit_breaker::is_gemini_cooldown_active());
}

bool is_cooldown_refusal(std::string_view text, std::string_view label) {
  const std::string start = fmt::format("Gemini service cooldown is active, skipping {} for about ", label);
  // The size check demands at least one character between the prefix and the closing "s.", so a
  // refusal without a number does not pass.
  return text.starts_with(start) && text.ends_with("s.") && text.size() > start.size() + 2;
}

void RefineFixture::SetUp() {
  LogCapture::instance();
  ASSERT_TRUE(stream_.started()) << stream_.server().start_error();
  test_support::point_at(env_, stream_);
  gemini_circuit_breaker::record_gemini_success();

  const auto data_dir = temp_.path() / "app.vexorant.desktop";
  auto opened = database::init_database(
      [data_dir] { return std::expected<std::filesystem::path, std::string>(data_dir); }, slot_);
  ASSERT_TRUE(opened) << opened.error();
  services_.sleeper = &sleeper_;
  services_.keys = api_keys::ApiKeyContext{.database = &slot_};
  auto saved = api_keys::save_api_key("gemini", kKey, services_.keys);
  ASSERT_TRUE(saved) << saved.error();

  model::SubTask subtask;
  subtask.id = "5ub7a5k-0000-4000-8000-000000000001";
  subtask.group_id = "group-1";
  context_ = std::make_shared<subtask_run::SubtaskRunContext>(app_, subtask, cancel_.second, std::nullopt);
  // The listener writes to members of this fixture, which are destroyed before app_; TearDown
  // therefore shuts the app down first.
  app_->events().listen([this](const std::string& name, const std::string& payload) {
    if (name != subtask_run::subtask_stream_chunk_event) return;
    const nlohmann::json value = nlohmann::json::parse(payload);
    std::lock_guard lock(mutex_);
    stages_.push_back(
        Stage{value.at("chunk_type").get<std::string>(), value.at("content").get<std::string>(), value.at("metadata")});
  });
  // Lines logged by the setup itself must not show up in refine_log().
  LogCapture::instance().clear();
}

void RefineFixture::TearDown() {
  app_->shutdown();
  gemini_circuit_breaker::record_gemini_success();
}

RefineEvents RefineFixture::events() { return RefineEvents::of(context_); }

std::vector<Stage> RefineFixture::stages() {
  // The flush comes before the lock because the listener takes the same mutex and could not
  // deliver while it is held here.
  app_->events().flush();
  std::lock_guard lock(mutex_);
  return stages_;
}

std::vector<std::string> RefineFixture::stage_types() {
  std::vector<std::string> types;
  for (const Stage& stage : stages()) types.push_back(stage.chunk_type);
  return types;
}

std::vector<fakes::RecordedRequest> RefineFixture::requests_to(const std::string& path) const {
  std::vector<fakes::RecordedRequest> found;
  // Both fakes share one server, so this list also holds the requests to the plain endpoint.
  for (auto& request : stream_.requests()) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

// No database is ever opened in empty_slot_, so no key can be found there.
void RefineFixture::forget_key() { services_.keys = api_keys::ApiKeyContext{.database = &empty_slot_}; }

}  // namespace vexorant::commands::subtitle_refine::testing
