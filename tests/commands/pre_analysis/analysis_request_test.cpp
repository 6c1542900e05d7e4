// The pre-analysis request against a loopback Gemini: the request on the wire, the chunk
// limit, the model chain walk with its retry rule and waits, the breaker, and the final
// error of an exhausted chain.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <vector>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/pre_analysis/analysis_prompt.hpp"
#include "commands/pre_analysis/analysis_request.hpp"
#include "commands/pre_analysis/log_target.hpp"
#include "commands/pre_analysis/response_schema.hpp"
#include "fakes/closed_port.hpp"
#include "fakes/gemini_stream_fake.hpp"
#include "fakes/loopback_server.hpp"
#include "fakes/scoped_env.hpp"
#include "support/log_capture.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::pre_analysis {
namespace {

namespace breaker = gemini_circuit_breaker;
using fakes::GeminiStreamFake;
using fakes::Reply;
using std::chrono::seconds;
using test_support::LogCapture;
using Waits = std::vector<runtime::Duration>;

constexpr std::string_view kKey = "AIza-pre-analysis-key";
const std::string kLitePath = "/v1beta/models/gemini-2.5-flash-lite:generateContent";
const std::string kFlashPath = "/v1beta/models/gemini-2.5-flash:generateContent";

std::string answer_json(std::string_view language) {
  return R"({"primary_language": ")" + std::string(language) +
         R"(", "glossary": [{"term": "Kubernetes", "translation": "Kubernetes", "keep_original": true}],)"
         R"( "speakers": [], "content_summary": {"genre": "talk", "topic": "ops", "style": "lecture", "key_themes": []}})";
}
Reply answer(std::string_view language) {
  return Reply::json(200, GeminiStreamFake::chunk(answer_json(language), "STOP"));
}
Reply fenced() { return Reply::json(200, GeminiStreamFake::chunk("```json\n" + answer_json("en") + "\n```", "STOP")); }
Reply no_candidates() { return Reply::json(200, R"({"promptFeedback": {"blockReason": "SAFETY"}})"); }
Reply first_part_without_text() {
  return Reply::json(200, R"({"candidates": [{"content": {"parts": [{"inlineData": {"mimeType": "audio/wav",)"
                          R"( "data": ""}}, {"text": "{}"}], "role": "model"}}]})");
}
Reply not_json() { return Reply::text(200, "<html>busy</html>", "text/html"); }
Reply status(int code, std::string_view google) { return GeminiStreamFake::error(code, google, "scripted failure"); }
Reply region_refusal() {
  return GeminiStreamFake::error(400, "FAILED_PRECONDITION", "User location is not supported for the API use.");
}

// The breaker's refusal names the whole seconds left, which depend on when it is read.
std::string masked(std::string text) {
  for (std::size_t at = text.find("for about "); at != std::string::npos; at = text.find("for about ", at + 1)) {
    const std::size_t digits = at + 10;
    std::size_t end = digits;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    text.replace(digits, end - digits, "N");
  }
  return text;
}

std::vector<UploadedChunkRef> refs(std::initializer_list<std::uint64_t> indices) {
  std::vector<UploadedChunkRef> out;
  for (const auto index : indices) out.push_back({index, "https://files.test/v1beta/files/f" + std::to_string(index)});
  return out;
}

class PreAnalysisRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.started()) << server_.start_error();
    test_support::point_at(env_, http::Service::Gemini, server_.url());
    breaker::record_gemini_success();  // the breaker is process-wide: start closed
    LogCapture::instance().clear();
  }
  void TearDown() override { breaker::record_gemini_success(); }

  PreAnalysisResult run(const std::vector<UploadedChunkRef>& chunks, bool enabled = true) {
    return run_pre_analysis(chunks, PreAnalysisSettings{std::string(kKey), "auto", enabled}, sleeper_);
  }
  std::size_t requests_to(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path ? 1 : 0;
    return count;
  }
  std::vector<std::string> log_lines() const { return LogCapture::instance().lines(log_target); }

  fakes::LoopbackServer server_;
  fakes::ScopedEnv env_;
  runtime::ManualSleeper sleeper_;
};

TEST_F(PreAnalysisRequestTest, SendsTheAudioPartsThenThePromptWithTheSchemaAndTheKey) {
  server_.route("POST", kLitePath, answer("en"));
  auto result = run(refs({0, 1, 2}));
  ASSERT_TRUE(result.has_value()) << result.error();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kLitePath);
  EXPECT_EQ(request.header("x-goog-api-key"), std::string(kKey));
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_TRUE(request.body.starts_with(
      R"({"contents":[{"parts":[{"fileData":{"fileUri":"https://files.test/v1beta/files/f0","mimeType":"audio/wav"}},)"))
      << request.body;

  nlohmann::json parts = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    parts.push_back(
        {{"fileData",
          {{"fileUri", "https://files.test/v1beta/files/f" + std::to_string(i)}, {"mimeType", "audio/wav"}}}});
  }
  parts.push_back({{"text", pre_analysis_prompt()}});
  nlohmann::json safety = nlohmann::json::array();
  for (const char* category : {"HARM_CATEGORY_HARASSMENT", "HARM_CATEGORY_HATE_SPEECH",
                               "HARM_CATEGORY_SEXUALLY_EXPLICIT", "HARM_CATEGORY_DANGEROUS_CONTENT"}) {
    safety.push_back({{"category", category}, {"threshold", "BLOCK_NONE"}});
  }
  const nlohmann::json expected = {
      {"contents", nlohmann::json::array({{{"parts", parts}}})},
      {"generationConfig",
       {{"maxOutputTokens", 65536},
        {"responseMimeType", "application/json"},
        {"responseSchema", pre_analysis_response_schema()},
        {"temperature", 1.0},
        {"thinkingConfig", {{"thinkingBudget", 0}}},
        {"topK", 40},
        {"topP", static_cast<double>(0.95F)}}},
      {"safetySettings", safety},
  };
  EXPECT_EQ(nlohmann::json::parse(request.body), expected);
  EXPECT_EQ(request.body, expected.dump());  // compact, members in name order

  EXPECT_EQ(result->primary_language, "en");
  EXPECT_EQ(result->analyzed_chunk_indices, (std::vector<std::size_t>{0, 1, 2}));
  ASSERT_EQ(result->glossary.size(), 1u);
  EXPECT_EQ(result->glossary[0].term, "Kubernetes");
  EXPECT_EQ(result->content_summary->genre, "talk");
}

TEST_F(PreAnalysisRequestTest, HearsAtMostTheFirstSixUploadedChunksInListOrder) {
  server_.route("POST", kLitePath, answer("de"));
  auto result = run(refs({0, 1, 3, 4, 5, 6, 7, 8}));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->analyzed_chunk_indices, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6}));

  const auto body = nlohmann::json::parse(server_.requests().at(0).body);
  const auto& parts = body["contents"][0]["parts"];
  ASSERT_EQ(parts.size(), 7u);
  EXPECT_EQ(parts[2]["fileData"]["fileUri"], "https://files.test/v1beta/files/f3");
  EXPECT_EQ(parts[5]["fileData"]["fileUri"], "https://files.test/v1beta/files/f6");
  EXPECT_TRUE(parts[6].contains("text"));

  const auto lines = log_lines();
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], "INFO [Sub:Analyze] Analyzing 6 chunk(s) for glossary and speakers");
  EXPECT_EQ(lines[1], "DEBUG [Sub:Analyze] Added chunk 1 (URI: https://files.test/v1beta/files/f0)");
  EXPECT_EQ(lines[3], "DEBUG [Sub:Analyze] Added chunk 4 (URI: https://files.test/v1beta/files/f3)");
  EXPECT_EQ(lines[6], "DEBUG [Sub:Analyze] Added chunk 7 (URI: https://files.test/v1beta/files/f6)");
  EXPECT_EQ(lines[7], "INFO [Sub:Analyze] Trying analysis model (1/2)");
  EXPECT_EQ(lines.back(),
            "INFO [Sub:Analyze] Extracted 1 terms, 0 speakers, language: de (using model: "
            "gemini-2.5-flash-lite)");
}

TEST_F(PreAnalysisRequestTest, NothingToHearGivesTheEmptyResultAtOnce) {
  for (const auto& [chunks, enabled] : {std::pair{refs({}), true}, std::pair{refs({0, 1}), false}}) {
    auto result = run(chunks, enabled);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (model::PreAnalysisOutput{{}, {}, "auto", {}, std::nullopt}));
  }
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_EQ(pre_analysis_chunk_limit({"k", "auto", true}, 9), 6u);
  EXPECT_EQ(pre_analysis_chunk_limit({"k", "auto", true}, 2), 2u);
  EXPECT_EQ(pre_analysis_chunk_limit({"k", "auto", false}, 9), 0u);
}

struct ChainCase {
  std::string name;
  std::vector<Reply> lite;
  std::vector<Reply> flash;
  std::string outcome;  // the language on success, else the whole error text
  std::size_t lite_requests;
  std::size_t flash_requests;
  Waits waits;
};

const std::string kChainFailed = "All 2 models in pre-analysis chain failed:\n";
const std::string k429 = "Gemini API error (429 Too Many Requests): provider_status=RESOURCE_EXHAUSTED http_status=429";

TEST_F(PreAnalysisRequestTest, WalksTheChainRetryingOnlyTheTransientTexts) {
  const ChainCase cases[] = {
      {"answer at once", {answer("en")}, {}, "en", 1, 0, {}},
      {"429 then an answer", {status(429, "RESOURCE_EXHAUSTED"), answer("ja")}, {}, "ja", 2, 0, {seconds(1)}},
      {"429 throughout",
       {status(429, "RESOURCE_EXHAUSTED")},
       {status(429, "RESOURCE_EXHAUSTED")},
       kChainFailed + "  - Gemini 2.5 Flash-Lite: " + k429 + "\n  - Gemini 2.5 Flash: " + k429,
       3,
       3,
       {seconds(1), seconds(2), seconds(1), seconds(2)}},
      {"500 then no text",
       {status(500, "INTERNAL")},
       {no_candidates()},
       kChainFailed +
           "  - Gemini 2.5 Flash-Lite: Gemini API error (500 Internal Server Error): provider_status=INTERNAL "
           "http_status=500\n  - Gemini 2.5 Flash: Failed to extract text from Gemini response",
       1,
       1,
       {}},
      {"504 reads Timeout, not timeout", {status(504, "DEADLINE_EXCEEDED")}, {answer("ko")}, "ko", 1, 1, {}},
      {"408 neither", {status(408, "DEADLINE_EXCEEDED")}, {answer("ko")}, "ko", 1, 1, {}},
      {"a fenced answer is not asked again", {fenced()}, {answer("fr")}, "fr", 1, 1, {}},
      {"the first part holds no text", {first_part_without_text()}, {answer("es")}, "es", 1, 1, {}},
      {"a reply body that is no JSON", {not_json()}, {answer("it")}, "it", 1, 1, {}},
      {"region refusals",
       {region_refusal()},
       {region_refusal()},
       kChainFailed +
           "  - Gemini 2.5 Flash-Lite: Gemini API error (400 Bad Request): provider_status=FAILED_PRECONDITION "
           "http_status=400 reason=GEMINI_REGION_UNSUPPORTED\n  - Gemini 2.5 Flash: Gemini API error (400 Bad "
           "Request): provider_status=FAILED_PRECONDITION http_status=400 reason=GEMINI_REGION_UNSUPPORTED",
       1,
       1,
       {}},
      {"three 503 open the breaker before the second model",
       {status(503, "UNAVAILABLE")},
       {answer("en")},
       kChainFailed +
           "  - Gemini 2.5 Flash-Lite: Gemini API error (503 Service Unavailable): provider_status=UNAVAILABLE "
           "http_status=503\n  - Gemini 2.5 Flash: Gemini service cooldown is active, skipping pre-analysis "
           "request for about Ns.",
       3,
       0,
       {seconds(1), seconds(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::LoopbackServer server;
    test_support::point_at(env_, http::Service::Gemini, server.url());
    if (!c.lite.empty()) server.route("POST", kLitePath, c.lite);
    if (!c.flash.empty()) server.route("POST", kFlashPath, c.flash);
    breaker::record_gemini_success();
    runtime::ManualSleeper sleeper;

    auto result = run_pre_analysis(refs({0}), PreAnalysisSettings{std::string(kKey), "auto", true}, sleeper);
    if (result) {
      EXPECT_EQ(result->primary_language, c.outcome);
    } else {
      EXPECT_EQ(masked(result.error()), c.outcome);
    }
    std::size_t lite = 0;
    std::size_t flash = 0;
    for (const auto& request : server.requests()) {
      lite += request.path == kLitePath ? 1 : 0;
      flash += request.path == kFlashPath ? 1 : 0;
    }
    EXPECT_EQ(lite, c.lite_requests);
    EXPECT_EQ(flash, c.flash_requests);
    EXPECT_EQ(sleeper.waits(), c.waits);
  }
}

TEST_F(PreAnalysisRequestTest, LogsEachRetryAndEachFailedModel) {
  server_.route("POST", kLitePath, std::vector<Reply>{status(429, "RESOURCE_EXHAUSTED"), status(500, "INTERNAL")});
  server_.route("POST", kFlashPath, answer("en"));
  ASSERT_TRUE(run(refs({0})).has_value());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "INFO [Sub:Analyze] Analyzing 1 chunk(s) for glossary and speakers",
                             "DEBUG [Sub:Analyze] Added chunk 1 (URI: https://files.test/v1beta/files/f0)",
                             "INFO [Sub:Analyze] Trying analysis model (1/2)",
                             "WARN [Sub:Analyze] Gemini API request failed provider=gemini "
                             "model=gemini-2.5-flash-lite http_status=429 google_status=RESOURCE_EXHAUSTED",
                             "WARN [Sub:Analyze] Analysis model attempt 1 failed and will retry",
                             "INFO [Sub:Analyze] Retrying analysis model 2/3 after 1s",
                             "WARN [Sub:Analyze] Gemini API request failed provider=gemini "
                             "model=gemini-2.5-flash-lite http_status=500 google_status=INTERNAL",
                             "WARN [Sub:Analyze] Analysis model failed after 3 retries",
                             "INFO [Sub:Analyze] Trying analysis model (2/2)",
                             "INFO [Sub:Analyze] Content summary: genre=Some(\"talk\"), topic=Some(\"ops\"), "
                             "style=Some(\"lecture\"), themes=0",
                             "INFO [Sub:Analyze] Extracted 1 terms, 0 speakers, language: en (using model: "
                             "gemini-2.5-flash)",
                         }));
}

TEST_F(PreAnalysisRequestTest, TheBreakerHearsTransportAndStatusFailuresAndAnswerTexts) {
  // An answer that cannot be read still counts as a success of the service.
  breaker::record_gemini_failure("Failed to call Gemini API: error sending request for url ([URL]): timed out");
  server_.route("POST", kLitePath, fenced());
  server_.route("POST", kFlashPath, no_candidates());
  EXPECT_FALSE(run(refs({0})).has_value());
  EXPECT_EQ(breaker::GeminiCircuitBreaker::global().state().failure_count, 0u);

  // No reply at all: the connection word makes each attempt worth repeating, and the
  // three counted failures open the breaker before the second model.
  fakes::ClosedPort closed;
  test_support::point_at(env_, http::Service::Gemini, closed.url());
  runtime::ManualSleeper sleeper;
  auto refused = run_pre_analysis(refs({0}), {std::string(kKey), "auto", true}, sleeper);
  ASSERT_FALSE(refused.has_value());
  const std::string first_line = refused.error().substr(0, refused.error().find("\n  - Gemini 2.5 Flash:"));
  EXPECT_TRUE(first_line.starts_with(kChainFailed + "  - Gemini 2.5 Flash-Lite: Failed to call Gemini API: "
                                                    "error sending request for url ("))
      << refused.error();
  EXPECT_TRUE(first_line.ends_with("connection refused")) << refused.error();
  EXPECT_TRUE(masked(refused.error())
                  .ends_with("\n  - Gemini 2.5 Flash: Gemini service cooldown is active, skipping pre-analysis "
                             "request for about Ns."));
  EXPECT_EQ(sleeper.waits(), (Waits{seconds(1), seconds(2)}));
}

TEST_F(PreAnalysisRequestTest, AnOpenBreakerRefusesEveryModelWithoutARequest) {
  for (int i = 0; i < 3; ++i) breaker::record_gemini_failure("Failed to call Gemini API: network down");
  auto result = run(refs({0, 1}));
  ASSERT_FALSE(result.has_value());
  const std::string refusal = "Gemini service cooldown is active, skipping pre-analysis request for about Ns.";
  EXPECT_EQ(masked(result.error()),
            kChainFailed + "  - Gemini 2.5 Flash-Lite: " + refusal + "\n  - Gemini 2.5 Flash: " + refusal);
  EXPECT_EQ(server_.request_count(), 0u);
  EXPECT_TRUE(sleeper_.waits().empty());
}

}  // namespace
}  // namespace vexorant::commands::pre_analysis
