// The three range requests of chunked refinement against the fakes: the bodies they
// send, how they read the answers, their attempts and waits, and their failures.
#include "commands/subtitle_refine/range_requests.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/unrefined_lines.hpp"
#include "fakes/closed_port.hpp"
#include "model/model_chains.hpp"
#include "refine_fixture.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/provider_hosts.hpp"

namespace vexorant::commands::subtitle_refine::testing {
namespace {

using fakes::GeminiRestFake;
using fakes::GeminiStreamFake;
using model::SubtitleSegment;
using std::chrono::seconds;

// Runs the cached, implicit-cache and standalone range functions against scripted replies and
// checks both what comes back and what was left behind. A test scripts its replies first, builds a
// RangeRequest through the fixture, makes the call, and then reads the segments or error, the
// recorded requests, the log lines and the waits. Requests and waits add up over a whole test, so
// a later check often asserts that a count has not moved. The breaker's state also carries over
// from one call to the next inside a test, and some second calls depend on the failures of the
// first.
const std::vector<model::WhisperWord> kRangeWords = numbered_words(3000);
const nlohmann::json kGeneration = model::generation_config_json(model::refine_models()[0]);
constexpr std::string_view kCache = "cachedContents/abc123";

// Lines covering the range in two halves, with indices of the whole list.
std::string two_lines(std::size_t start, std::size_t end) {
  // The end is inclusive and the halves must meet without a gap. For 1500 to 2999 the middle is
  // 1500 + 1499 / 2 = 2249, so the lines cover 1500 to 2249 and 2250 to 2999.
  const std::size_t middle = start + (end - start) / 2;
  return fmt::format(
      R"([{{"word_start": {}, "word_end": {}, "text": "one"}}, {{"word_start": {}, "word_end": {}, "text": "two"}}])",
      start, middle, middle + 1, end);
}

// The segments that two_lines should turn into: the same split, with the first word's start and
// the last word's end as times. For 1500 to 2999 that is 750 s to 1125 s and 1125 s to 1500 s.
// Both functions must keep the same middle, and the end must stay below 3000, the size of
// kRangeWords.
std::vector<SubtitleSegment> two_segments(std::size_t start, std::size_t end) {
  const std::size_t middle = start + (end - start) / 2;
  return {{kRangeWords[start].start, kRangeWords[middle].end, "one"},
          {kRangeWords[middle + 1].start, kRangeWords[end].end, "two"}};
}

class RangeRequestTest : public RefineFixture {
 protected:
  // The request points at kGeneration and at the fixture's sleeper, so waits() shows the pauses a
  // call asked for and no test really sleeps. A test that needs another word list replaces `words`
  // afterwards.
  RangeRequest request(RefineChunk chunk, std::uint32_t attempts = 3) {
    return RangeRequest{.api_key = kKey,
                        .model = kLite,
                        .words = kRangeWords,
                        .generation_config = &kGeneration,
                        .chunk = chunk,
                        .max_attempts = attempts,
                        .sleeper = &sleeper_};
  }
  // Chunk index 1 with an inclusive range that ends on the last of the 3000 words. A start other
  // than 0 shows that replies use indices of the whole list, not of the chunk.
  static constexpr RefineChunk kSecond{1, 1500, 2999};
};

TEST_F(RangeRequestTest, CachedRangeNamesTheCacheAndTheRangeOnly) {
  stream_.script(std::string(kLite), {streamed(two_lines(1500, 2999))});
  const auto segments = stream_refine_range(request(kSecond), kCache);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, two_segments(1500, 2999));

  const auto sent = requests_to(GeminiStreamFake::stream_path(kLite));
  ASSERT_EQ(sent.size(), 1U);
  // The body is compared as text. This works because nlohmann::json keeps object keys sorted, so
  // the same content dumps to the same string. An added field, such as a repeated system prompt,
  // would fail here.
  EXPECT_EQ(sent[0].body,
            nlohmann::json({{"cachedContent", kCache},
                            {"contents", {{{"parts", {{{"text", range_instruction(1500, 2999)}}}}, {"role", "user"}}}},
                            {"generationConfig", kGeneration}})
                .dump());
  // The expected body above takes its text from range_instruction too, so a wrong bound there
  // would appear on both sides. These two literals pin the bounds independently, both of them
  // inclusive.
  EXPECT_NE(sent[0].body.find("word_start 必须 >= 1500"), std::string::npos);
  EXPECT_NE(sent[0].body.find("word_end 必须 <= 2999"), std::string::npos);
}

// One streamed reply for the range 1500 to 2999, with the segments it must give and the complete
// list of log lines, in order.
struct CachedReplyCase {
  std::string name;
  fakes::Reply reply;
  std::vector<SubtitleSegment> segments;
  std::vector<std::string> log;
  TEST_CASE_PRINTS_NAME(CachedReplyCase)
};

std::vector<CachedReplyCase> cached_reply_cases() {
  // Three complete items covering 1500 to 1529, then a fourth that breaks off inside a key. The
  // repair can keep a, b and c but has nothing usable for the fourth.
  const std::string three =
      R"([{"word_start": 1500, "word_end": 1509, "text": "a"}, {"word_start": 1510, "word_end": 1519, "text": "b"},)"
      R"( {"word_start": 1520, "word_end": 1529, "text": "c"}, {"word_start": 1530, "word_)";
  const std::vector<SubtitleSegment> abc = {{kRangeWords[1500].start, kRangeWords[1509].end, "a"},
                                            {kRangeWords[1510].start, kRangeWords[1519].end, "b"},
                                            {kRangeWords[1520].start, kRangeWords[1529].end, "c"}};
  const std::string prose = "Sure! Here it is: " + two_lines(1500, 2999);
  // The words the cut-off reply never reached come back as recognised lines.
  std::vector<SubtitleSegment> abc_then_tail = abc;
  // The last complete item ends at word 1529, so the tail starts at 1530 and takes 1470 words, up
  // to and including 2999. Changing the items above means changing both numbers.
  for (SubtitleSegment& line : unrefined_lines(std::span(kRangeWords).subspan(1530, 1470))) {
    abc_then_tail.push_back(std::move(line));
  }
  // The limit warning depends on the finish reason and not on whether the JSON is damaged: the
  // third case logs it although its text parses unchanged. The length in it is that of the raw
  // reply before any repair. Only the cut-off case goes on to the two warnings about the range
  // ending at 1529 instead of 2999.
  return {
      {"CutOffAtTheLimitKeepsCompleteItems",
       streamed(three, "MAX_TOKENS"),
       abc_then_tail,
       {"WARN [Sub:Refine] Streaming response hit MAX_TOKENS (length: " + std::to_string(three.size()) +
            "), attempting JSON repair",
        "WARN Chunk truncated: expected word_end=2999, actual=1529",
        "WARN [Sub:Refine] Chunk 1 incomplete: expected end=2999, got 1529"}},
      {"TrailingProseIsCutOff",
       streamed(two_lines(1500, 2999) + "\nLet me know if you need more."),
       two_segments(1500, 2999),
       {}},
      {"ValidJsonAtTheLimitIsUsedAsItIs",
       streamed(two_lines(1500, 2999), "MAX_TOKENS"),
       two_segments(1500, 2999),
       {"WARN [Sub:Refine] Streaming response hit MAX_TOKENS (length: " + std::to_string(two_lines(1500, 2999).size()) +
        "), attempting JSON repair"}},
  };
}

class CachedReplyTest : public RangeRequestTest, public ::testing::WithParamInterface<CachedReplyCase> {};

TEST_P(CachedReplyTest, ChoosesTheTextToParse) {
  stream_.script(std::string(kLite), {GetParam().reply});
  const auto segments = stream_refine_range(request(kSecond), kCache);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, GetParam().segments);
  // The whole log is compared, so an extra warning fails as surely as a missing one. For the
  // trailing prose the list is empty: cutting it off is silent.
  EXPECT_EQ(refine_log(), GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(Cases, CachedReplyTest, ::testing::ValuesIn(cached_reply_cases()), test_support::CaseName{});

TEST_F(RangeRequestTest, ProseInFrontIsHandedOnAsItIsAndEndsTheAttempts) {
  // (The classifier reads the quoted reply too: indices such as 1500 would look like an
  // HTTP 500 to it, so this range stays clear of them.)
  const std::string prose = "Sure! Here it is: " + two_lines(0, 1499);
  stream_.script(std::string(kLite), {streamed(prose)});
  const auto segments = stream_refine_range(request({1, 0, 1499}), kCache);
  ASSERT_FALSE(segments);
  EXPECT_TRUE(
      segments.error().starts_with("Chunk 1 failed after 3 retries: Failed to parse and fix JSON: expected value at "
                                   "line 1 column 1. Response: Sure!"))
      << segments.error();
  const auto log = refine_log();
  ASSERT_GE(log.size(), 2U);
  EXPECT_EQ(log[0], "WARN [Sub:Refine] Streaming response JSON invalid (length: " + std::to_string(prose.size()) +
                        "), returning as-is");
  EXPECT_TRUE(log.back().starts_with("WARN Chunk 1 parse error (attempt 1): Failed to parse and fix JSON"));
  // No wait means no second attempt: a reply that cannot be parsed is not asked for again here.
  EXPECT_TRUE(waits().empty());
}

TEST_F(RangeRequestTest, RetryableFailuresWaitTwoThenFourSeconds) {
  // Two different retryable errors come before the answer, so the third and last allowed attempt
  // is the one that succeeds. The wait doubles from 2 s to 4 s whatever the kind of error.
  stream_.script(std::string(kLite), {gemini_error(503, "UNAVAILABLE"), gemini_error(429, "RESOURCE_EXHAUSTED"),
                                      streamed(two_lines(0, 1499))});
  const auto segments = stream_refine_range(request({0, 0, 1499}), kCache);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, two_segments(0, 1499));
  EXPECT_EQ(waits(), (std::vector<runtime::Duration>{seconds(2), seconds(4)}));
  // Each failure is logged before the retry line that follows it. A 429 has a wording of its own
  // without the error text, while the 503 is logged with its status. The retry number counts the
  // waits, so retry 1 leads to attempt 2.
  EXPECT_EQ(refine_log(),
            (std::vector<std::string>{
                "WARN Chunk 0 API error (attempt 1): API error (503): provider_status=UNAVAILABLE http_status=503",
                "DEBUG [Sub:Refine] Retry 1 for chunk 0, waiting 2s...",
                "WARN Rate limited on chunk 0 (attempt 2), will retry...",
                "DEBUG [Sub:Refine] Retry 2 for chunk 0, waiting 4s..."}));
}

TEST_F(RangeRequestTest, TheFinalErrorNamesTheAttemptLimitEvenWhenItStoppedEarly) {
  // One scripted reply has to serve all three attempts, which makes the final error the same as
  // the first.
  stream_.script(std::string(kLite), {gemini_error(503, "UNAVAILABLE")});
  auto segments = stream_refine_range(request({0, 0, 1499}), kCache);
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(),
            "Chunk 0 failed after 3 retries: API error (503): provider_status=UNAVAILABLE http_status=503");
  // Three attempts have two pauses between them; there is none after the last failure.
  EXPECT_EQ(waits().size(), 2U);

  // The breaker opened on the third failure; each attempt is now refused and the refusal
  // is not worth repeating.
  segments = stream_refine_range(request({0, 0, 1499}), kCache);
  ASSERT_FALSE(segments);
  const std::string prefix = "Chunk 0 failed after 3 retries: ";
  ASSERT_TRUE(segments.error().starts_with(prefix)) << segments.error();
  // The refusal ends with a number of seconds that depends on the clock, so the fixed prefix is
  // cut off and the rest is checked by shape.
  EXPECT_TRUE(is_cooldown_refusal(segments.error().substr(prefix.size()), "Gemini request")) << segments.error();
  // Still the three requests of the first call: the refused one never reached the server, and the
  // wait count below has not moved either.
  EXPECT_EQ(requests_to(GeminiStreamFake::stream_path(kLite)).size(), 3U);
  EXPECT_EQ(waits().size(), 2U);

  // With no attempts at all nothing is sent.
  gemini_circuit_breaker::record_gemini_success();
  // The success recorded just above closes the breaker, so this result comes from the limit of 0
  // and not from a refusal. With no attempt there is no last error, and the message ends after the
  // colon and space.
  EXPECT_EQ(stream_refine_range(request({0, 0, 1499}, 0), kCache).error(), "Chunk 0 failed after 0 retries: ");
}

TEST_F(RangeRequestTest, ImplicitRangeRepeatsTheSystemPromptAndAllWords) {
  const std::string system = std::string(chunk_system_prompt("zh"));
  const std::string data = word_data_message(kRangeWords);
  // The last argument is the cached token count that the answer reports; the log line at the end
  // of the test must show the same 41000.
  rest_.script_generate(std::string(kLite), {GeminiRestFake::generated(two_lines(1500, 2999), "STOP", 41000)});
  const auto segments = implicit_cache_refine_range(request(kSecond), system, data);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, two_segments(1500, 2999));

  const auto sent = requests_to(GeminiRestFake::generate_path(kLite));
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].header("x-goog-api-key"), std::string(kKey));
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The word data and the range instruction are two separate user messages, in that order. Only
  // the second differs between ranges, so requests for the same words share a common beginning,
  // which is what implicit caching matches on.
  EXPECT_EQ(sent[0].body,
            nlohmann::json({{"contents",
                             {{{"parts", {{{"text", data}}}}, {"role", "user"}},
                              {{"parts", {{{"text", range_instruction(1500, 2999)}}}}, {"role", "user"}}}},
                            {"generationConfig", kGeneration},
                            {"systemInstruction", {{"parts", {{{"text", system}}}}}}})
                .dump());
  EXPECT_EQ(refine_log(), std::vector<std::string>{"INFO Chunk 1 implicit cache hit: 41000 tokens cached"});
}

TEST_F(RangeRequestTest, ImplicitCacheHitIsLoggedOnlyWhenTheCountIsThere) {
  // The first answer reports a count of 0 and the second carries no count at all. It is the
  // presence of the field that decides, so 0 is logged and a missing count is not.
  rest_.script_generate(std::string(kLite), {GeminiRestFake::generated(two_lines(0, 1499), "STOP", 0),
                                             GeminiRestFake::generated(two_lines(0, 1499))});
  ASSERT_TRUE(implicit_cache_refine_range(request({0, 0, 1499}), "system", "data"));
  EXPECT_EQ(refine_log(), std::vector<std::string>{"INFO Chunk 0 implicit cache hit: 0 tokens cached"});
  // Without this the line of the first call would still be there and the check for an empty log
  // would fail.
  test_support::LogCapture::instance().clear();
  ASSERT_TRUE(implicit_cache_refine_range(request({0, 0, 1499}), "system", "data"));
  EXPECT_TRUE(refine_log().empty());
}

struct ImplicitFailureCase {
  std::string name;
  fakes::Reply reply;
  std::string error;  // after "Chunk 0 failed after 3 retries: "
  // How many requests must reach the server: 3 when the failure is retryable, 1 when it ends the
  // call.
  std::size_t attempts;
  // A complete log line with its level. It can differ from the final error, as the rate limit case
  // shows.
  std::string first_warning;
  TEST_CASE_PRINTS_NAME(ImplicitFailureCase)
};

std::vector<ImplicitFailureCase> implicit_failure_cases() {
  // Valid JSON with a candidate and a part, but the part has no text. It therefore passes the
  // parse step and fails in the extraction after it.
  const std::string answer_without_text = R"({"candidates": [{"content": {"parts": [{"inlineData": {}}]}}]})";
  // The service's own message is left out of the error, which keeps only the two status fields.
  // For "not json" the parser takes the n as the beginning of null and stops at the o, hence
  // column 2.
  return {
      {"RateLimitedIsRetried", gemini_error(429, "RESOURCE_EXHAUSTED", "Resource has been exhausted"),
       "Gemini API error (429 Too Many Requests): provider_status=RESOURCE_EXHAUSTED http_status=429", 3,
       "WARN Rate limited on chunk 0 (attempt 1), will retry..."},
      {"PermissionDeniedIsNot", gemini_error(403, "PERMISSION_DENIED"),
       "Gemini API error (403 Forbidden): provider_status=PERMISSION_DENIED http_status=403", 1,
       "WARN Chunk 0 API error (attempt 1): Gemini API error (403 Forbidden): provider_status=PERMISSION_DENIED "
       "http_status=403"},
      {"BodyNotJson", fakes::Reply::json(200, "not json"),
       "Failed to parse response JSON: expected ident at line 1 column 2", 1,
       "WARN Chunk 0 JSON parse error (attempt 1): expected ident at line 1 column 2"},
      {"NoTextInTheAnswer", fakes::Reply::json(200, answer_without_text), "Failed to extract text from response", 1,
       "WARN Chunk 0 no text in response (attempt 1)"},
  };
}

class ImplicitFailureTest : public RangeRequestTest, public ::testing::WithParamInterface<ImplicitFailureCase> {};

TEST_P(ImplicitFailureTest, EachFailureIsLoggedAndRetriedOnlyWhenRetryable) {
  const ImplicitFailureCase& c = GetParam();
  rest_.script_generate(std::string(kLite), {c.reply});
  const auto segments = implicit_cache_refine_range(request({0, 0, 1499}), "system", "data");
  ASSERT_FALSE(segments);
  // The prefix says 3 even in the cases that make a single attempt, because it names the limit.
  EXPECT_EQ(segments.error(), "Chunk 0 failed after 3 retries: " + c.error);
  EXPECT_EQ(requests_to(GeminiRestFake::generate_path(kLite)).size(), c.attempts);
  // There is one pause between two attempts: 3 attempts give 2 waits, 1 attempt gives none.
  EXPECT_EQ(waits().size(), c.attempts - 1);
  // The log is searched rather than compared because a retried failure writes further lines after
  // the first.
  bool found = false;
  for (const std::string& line : refine_log()) found = found || line == c.first_warning;
  EXPECT_TRUE(found) << c.first_warning;
}

INSTANTIATE_TEST_SUITE_P(Cases, ImplicitFailureTest, ::testing::ValuesIn(implicit_failure_cases()),
                         test_support::CaseName{});

TEST_F(RangeRequestTest, ImplicitRangeWithoutAConnectionAndWithTheBreakerOpen) {
  // The error text carries the address, and the classifier takes a bare "400" or "500"
  // anywhere in it for a status: use a port that holds none.
  std::vector<std::unique_ptr<fakes::ClosedPort>> ports;
  // Looks for a code anywhere in the digits. Port 45003 contains 500 and port 54291 contains 429,
  // so both are turned down; 41234 is accepted.
  const auto names_a_status = [](std::uint16_t port) {
    const std::string digits = std::to_string(port);
    for (const char* code : {"429", "500", "502", "503", "504", "401", "403", "400"}) {
      if (digits.find(code) != std::string::npos) return true;
    }
    return false;
  };
  do {
    ports.push_back(std::make_unique<fakes::ClosedPort>());
  } while (names_a_status(ports.back()->port()));
  // Replaces the address of the fake that SetUp had put in place, so it must come before the first
  // call.
  test_support::point_at(env_, http::Service::Gemini, ports.back()->url());
  auto segments = implicit_cache_refine_range(request({0, 0, 1499}), "system", "data");
  ASSERT_FALSE(segments);
  EXPECT_TRUE(
      segments.error().starts_with("Chunk 0 failed after 3 retries: Request failed: error sending request for url ("))
      << segments.error();
  EXPECT_TRUE(segments.error().ends_with("connection refused")) << segments.error();
  // Two waits show that all three attempts were made: a refused connection counts as retryable.
  EXPECT_EQ(waits().size(), 2U);
  EXPECT_TRUE(refine_log().front().starts_with("WARN Chunk 0 request error (attempt 1): error sending request"));

  // Three refused connections opened the breaker: no attempt, and its text unwrapped.
  segments = implicit_cache_refine_range(request({0, 0, 1499}), "system", "data");
  ASSERT_FALSE(segments);
  // The whole error is the refusal, without the "Chunk 0 failed after" prefix that the cached call
  // puts in front of it.
  EXPECT_TRUE(is_cooldown_refusal(segments.error(), "implicit cache request")) << segments.error();
  EXPECT_EQ(waits().size(), 2U);
}

TEST_F(RangeRequestTest, StandaloneRangeCarriesOnlyItsOwnWords) {
  const std::vector<model::WhisperWord> words = numbered_words(4000);
  const std::string system = std::string(chunk_system_prompt("en"));
  stream_.script(std::string(kLite), {streamed(two_lines(3000, 3999))});
  // Of the 4000 words only 3000 to 3999 fall in this range, so 1000 are sent although the bounds
  // span more.
  RangeRequest third = request({2, 3000, 4500});  // the end lies past the last word
  // The fixture's own list ends at 2999, so with it this range would hold no word.
  third.words = words;
  const auto segments = standalone_refine_range(third, system);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(segments->size(), 2U);

  const auto sent = requests_to(GeminiStreamFake::stream_path(kLite));
  ASSERT_EQ(sent.size(), 1U);
  const nlohmann::json body = nlohmann::json::parse(sent[0].body);
  const std::string prompt = body["contents"][0]["parts"][0]["text"].get<std::string>();
  // The part number is the chunk index plus one, and the range is quoted as given while the count
  // is the real one. Times are in hundredths of a second: word 3000 starts at 1500 s, which gives
  // 150000, and ends at 150050.
  EXPECT_TRUE(
      prompt.starts_with("This is part 3 of the word-level transcription data (index 3000 to 4500, 1000 words "
                         "total):\n\n```json\n[[3000,\"w3000\",150000,150050],"))
      << prompt.substr(0, 200);
  EXPECT_TRUE(prompt.ends_with(R"([3999,"w3999",199950,200000]])"
                               "\n```\n\nProcess these words and return a JSON array."));
  EXPECT_EQ(body["contents"][0]["role"], "user");
  EXPECT_EQ(body["systemInstruction"], nlohmann::json({{"parts", {{{"text", system}}}}}));
  EXPECT_EQ(body["generationConfig"], kGeneration);
  // The exact bodies expected in the cached and implicit tests have no such field; the standalone
  // request does.
  EXPECT_EQ(body["safetySettings"].size(), 4U);
  // The reply is checked against the range as given, past the last word.
  EXPECT_EQ(refine_log(), (std::vector<std::string>{"WARN Chunk truncated: expected word_end=4500, actual=3999",
                                                    "INFO Chunk 2 (standalone) completed: 2 segments"}));
}

TEST_F(RangeRequestTest, StandaloneRetriesAndItsEdges) {
  // Retryable twice, then an answer.
  stream_.script(std::string(kLite),
                 {gemini_error(503, "UNAVAILABLE"), gemini_error(503, "UNAVAILABLE"), streamed(two_lines(0, 1499))});
  ASSERT_TRUE(standalone_refine_range(request({0, 0, 1499}), "system"));
  EXPECT_EQ(waits(), (std::vector<runtime::Duration>{seconds(2), seconds(4)}));
  const auto log = refine_log();
  // The standalone call marks its retry lines, which tells them apart from those of the cached
  // call for the same chunk.
  EXPECT_NE(std::find(log.begin(), log.end(), "DEBUG [Sub:Refine] Retry 2 for chunk 0 (standalone), waiting 4s..."),
            log.end());

  // A parse failure that is not retryable: one request, no wait.
  stream_.script(std::string(kLite), {streamed("{\"segments\": []}")});
  const auto parsed = standalone_refine_range(request({0, 0, 1499}), "system");
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().starts_with("Chunk 0 failed after 3 retries: Failed to parse ")) << parsed.error();
  // These are the two waits of the first part of the test; the parse failure added none.
  EXPECT_EQ(waits().size(), 2U);

  // A range right after the last word sends no word; one further out is refused.
  const std::vector<model::WhisperWord> few = numbered_words(10);
  // The reply names word 9, which lies before the range 10 to 20, and the call still succeeds.
  stream_.script(std::string(kLite), {streamed(R"([{"word_start": 9, "word_end": 9, "text": "x"}])")});
  RangeRequest after = request({1, 10, 20});
  after.words = few;
  ASSERT_TRUE(standalone_refine_range(after, "system"));
  const auto sent = requests_to(GeminiStreamFake::stream_path(kLite));
  // The recorded body is JSON text, so a line break in the prompt appears as a backslash and an n
  // and has to be searched for in that form.
  EXPECT_NE(sent.back().body.find("(index 10 to 20, 0 words total):\\n\\n```json\\n[]\\n```"), std::string::npos);
  RangeRequest beyond = request({1, 11, 20});
  beyond.words = few;
  // With 10 words a start of 10 is the last one allowed and 11 is refused. The message has no
  // retry prefix, and the next check shows that nothing was sent.
  EXPECT_EQ(standalone_refine_range(beyond, "system").error(), "Chunk 1 range 11 to 20 lies outside the 10 words");
  EXPECT_EQ(requests_to(GeminiStreamFake::stream_path(kLite)).size(), sent.size());
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine::testing
