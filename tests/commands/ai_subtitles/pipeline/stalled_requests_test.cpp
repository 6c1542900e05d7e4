// Every kind of outside request a run makes, against a service that accepts the request
// and then says nothing: the run's stop token ends it with "Cancelled" long before any
// limit would, and without a stop its own kind's limit ends it with a time-out that the
// error classifier treats as a transient transport failure.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/gemini_files/file_upload.hpp"
#include "commands/pre_analysis/analysis_attempt.hpp"
#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "commands/subtitle_refine/context_cache.hpp"
#include "commands/transcription_core/chunk_request.hpp"
#include "commands/transcription_core/speech_client.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/scoped_env.hpp"
#include "http/request_limits.hpp"
#include "model/model_chains.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"
#include "support/provider_hosts.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
namespace breaker = gemini_circuit_breaker;

using test_support::kLoadedCeiling;

constexpr std::string_view kStalledKey = "AIza-stalled-0123456789";

// Every time limit past the ceiling, so that a request ended by any of them ends past it.
http::RequestLimits limits_past_the_ceiling() {
  constexpr std::chrono::milliseconds kPast = kLoadedCeiling + 30s;
  http::RequestLimits limits;
  for (auto* limit :
       {&limits.connect, &limits.stream_idle, &limits.answer_idle, &limits.speech_total, &limits.update_idle,
        &limits.stream_total, &limits.cache_delete_total}) {
    *limit = kPast;
  }
  return limits;
}

// One request of a run: its error text once it has ended (a success is a test failure).
using Request = std::function<std::string(std::stop_token stop, const std::filesystem::path& audio)>;

struct StalledCase {
  const char* name;
  Request request;
  TEST_CASE_PRINTS_NAME(StalledCase)
};

std::string streamed_generation(std::stop_token stop, const std::filesystem::path&) {
  const auto client = streaming_gemini::new_gemini_client(
      kStalledKey, "gemini-2.5-flash", model::generation_config_json(model::refine_models()[0]), stop);
  auto stream =
      streaming_gemini::stream_generate_content(client, {streaming_gemini::user_text_content("Hi")}, std::nullopt);
  if (!stream) return streaming_gemini::fmt_gemini_client_error(stream.error());
  auto reply = streaming_gemini::read_gemini_stream(std::move(*stream));
  return reply ? "answered: " + reply->text : streaming_gemini::fmt_gemini_client_error(reply.error());
}

std::string pre_analysis_generation(std::stop_token stop, const std::filesystem::path&) {
  auto text = pre_analysis::request_analysis(model::pre_analysis_models()[0], nlohmann::json::array({{{"text", "x"}}}),
                                             nlohmann::json::object(), kStalledKey, stop);
  return text ? "answered: " + *text : text.error();
}

std::string token_count(std::stop_token stop, const std::filesystem::path&) {
  auto total = subtitle_refine::count_refine_tokens(kStalledKey, "gemini-2.5-flash", "system", "data", stop);
  return total ? "answered" : total.error();
}

std::string cache_creation(std::stop_token stop, const std::filesystem::path&) {
  auto name = subtitle_refine::create_refine_cache(kStalledKey, "gemini-2.5-flash", "system", "data", stop);
  return name ? "answered: " + *name : name.error();
}

std::string file_upload(std::stop_token stop, const std::filesystem::path& audio) {
  auto uri = gemini_files::upload_gemini_file(kStalledKey, audio, "audio/wav", stop);
  return uri ? "answered: " + *uri : uri.error().message;
}

std::string speech_request(std::stop_token stop, const std::filesystem::path& audio) {
  auto client = transcription_core::build_speech_client();
  if (!client) return client.error();
  transcription_core::TranscriptionConfig config;
  config.max_retries = 0;  // one attempt: the limit, not the retries, is under test
  auto transcript = transcription_core::transcribe_chunk(*client, audio, "gsk_stalled",
                                                         transcription_core::parse_speech_model("groq:whisper-1"),
                                                         std::nullopt, std::nullopt, config, {}, stop);
  return transcript ? "answered" : transcript.error();
}

class StalledRequestTest : public ::testing::TestWithParam<StalledCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(silent_.started()) << silent_.start_error();
    // Accepts every request and never answers it.
    silent_.fallback([](const fakes::RecordedRequest&) { return fakes::Reply::silence(); });
    test_support::point_at(env_, http::Service::Gemini, silent_.url());
    test_support::point_at(env_, http::Service::Groq, silent_.url());
    std::ofstream(audio_) << "RIFF-not-really-audio";
    breaker::record_gemini_success();
  }
  void TearDown() override { breaker::record_gemini_success(); }

  test_support::TempDir dir_;
  std::filesystem::path audio_ = dir_.path() / "chunk_0.wav";
  fakes::LoopbackServer silent_;
  fakes::ScopedEnv env_;
};

TEST_P(StalledRequestTest, TheRunsStopEndsIt) {
  // A request deaf to the stop would wait for a limit, past the ceiling, and end timed out.
  const http::ScopedRequestLimits limits(limits_past_the_ceiling());
  std::stop_source stop;
  auto ended = std::async(std::launch::async, [&] { return GetParam().request(stop.get_token(), audio_); });
  ASSERT_TRUE(silent_.wait_for_requests(1, kLoadedCeiling)) << "the request never arrived";
  std::this_thread::sleep_for(100ms);  // well inside the wait for an answer
  stop.request_stop();
  ASSERT_EQ(ended.wait_for(kLoadedCeiling), std::future_status::ready) << "the stop did not end the request";
  EXPECT_EQ(ended.get(), "Cancelled");
  EXPECT_EQ(silent_.request_count(), 1u);  // nothing is tried again after the stop
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().failure_count, 0u);
}

TEST_P(StalledRequestTest, WithoutAStopTheLimitEndsItAsATransientTimeOut) {
  // The limits a request of these kinds waits under are short, every other one ends past
  // the ceiling: a request under the wrong limit ends past it.
  http::RequestLimits shortened = limits_past_the_ceiling();
  shortened.stream_idle = shortened.answer_idle = shortened.speech_total = 300ms;
  const http::ScopedRequestLimits limits(shortened);
  const auto started = std::chrono::steady_clock::now();
  const std::string error = GetParam().request({}, audio_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, kLoadedCeiling) << "the request waited under another limit";
  EXPECT_NE(error.find("error sending request for url"), std::string::npos) << error;
  EXPECT_NE(error.find("operation timed out"), std::string::npos) << error;
  EXPECT_TRUE(error_handling::is_retryable_error(error)) << error;
  EXPECT_EQ(silent_.request_count(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfRequest, StalledRequestTest,
                         ::testing::Values(StalledCase{"streamed generation", streamed_generation},
                                           StalledCase{"pre-analysis generateContent", pre_analysis_generation},
                                           StalledCase{"countTokens", token_count},
                                           StalledCase{"cachedContents", cache_creation},
                                           StalledCase{"file upload", file_upload},
                                           StalledCase{"speech to text", speech_request}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
