// Single-request refinement against the streaming fake: what goes on the wire, the
// attempts and waits per model, the model walk, and the failure list.
#include "commands/subtitle_refine/single_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "commands/subtitle_refine/refine_prompt.hpp"
#include "refine_fixture.hpp"
#include "support/case_names.hpp"

namespace vexorant::commands::subtitle_refine::testing {
namespace {

using fakes::GeminiStreamFake;
using model::SubtitleSegment;
using std::chrono::seconds;

// Indices run from 0 to 9 and each word lasts half a second, so the list covers 0.0 to 5.0.
const std::vector<model::WhisperWord> kSingleWords = numbered_words(10);
// The blanks around the first text are there to be trimmed: kTwoSegments expects "First line."
// without them.
constexpr std::string_view kTwoLines =
    R"([{"word_start": 0, "word_end": 4, "text": " First line. "}, {"word_start": 5, "word_end": 9, "text": "Second."}])";
const std::vector<SubtitleSegment> kTwoSegments = {{0.0, 2.5, "First line."}, {2.5, 5.0, "Second."}};

class SingleRequestTest : public RefineFixture {
 protected:
  // Calls the single request directly, so no budget check and no stage events take part. The
  // default config starts the chain at the lite model, with flash as the second.
  auto refine(const RefineRunConfig& config = {.model = "gemini-2.5-flash-lite", .language = "en"}) {
    return refine_single_request(kSingleWords, config, services_);
  }
};

TEST_F(SingleRequestTest, ThePromptGoesAsTheUserTextOfAJsonRequest) {
  stream_.script(std::string(kLite), {streamed(std::string(kTwoLines))});
  const RefineRunConfig config{.model = "gemini-2.5-flash-lite",
                               .language = "zh",
                               .glossary = std::vector<model::GlossaryItem>{{"g1", "F1", "一级方程式", true, {}}}};
  const auto segments = refine(config);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments, kTwoSegments);

  const auto requests = requests_to(GeminiStreamFake::stream_path(kLite));
  ASSERT_EQ(requests.size(), 1U);
  const nlohmann::json body = nlohmann::json::parse(requests[0].body);
  // The expected prompt is built by the same function from the same config, so its wording is not
  // pinned here, only that it travels whole. Dumping it as JSON escapes its quotes and line ends,
  // without which the surrounding literal would not parse.
  EXPECT_EQ(body["contents"], nlohmann::json::parse(R"([{"parts": [{"text": )" +
                                                    nlohmann::json(build_refine_prompt(kSingleWords, config)).dump() +
                                                    R"(}], "role": "user"}])"));
  // Compared as text, which works because nlohmann::json keeps object keys sorted. The topP value
  // is 0.95 held as a float and printed as a double; a double 0.95 would print as 0.95 and fail.
  EXPECT_EQ(body["generationConfig"].dump(),
            R"({"maxOutputTokens":65536,"responseMimeType":"application/json","temperature":1.0,)"
            R"("thinkingConfig":{"thinkingBudget":0},"topK":40,"topP":0.949999988079071})");
  EXPECT_FALSE(body.contains("systemInstruction"));
  EXPECT_EQ(body["safetySettings"].size(), 4U);
  EXPECT_EQ(refine_log(), (std::vector<std::string>{"INFO [Sub:Refine] Trying refine model (1/2)",
                                                    "INFO [Sub:Refine] Refine model succeeded (2 segments)"}));
  EXPECT_TRUE(waits().empty());
}

struct ModelWalkCase {
  std::string name;
  std::vector<fakes::Reply> lite;  // the flash model always answers with two lines
  std::size_t lite_requests;
  std::size_t flash_requests;
  // The waits of the whole walk: three attempts on a model have two waits between them, 1 s and
  // then 2 s.
  std::vector<runtime::Duration> waits;
  std::vector<std::string> log;
  TEST_CASE_PRINTS_NAME(ModelWalkCase)
};

std::vector<ModelWalkCase> model_walk_cases() {
  const std::string first = "INFO [Sub:Refine] Trying refine model (1/2)";
  const std::string second = "INFO [Sub:Refine] Trying refine model (2/2)";
  const std::string succeeded = "INFO [Sub:Refine] Refine model succeeded (2 segments)";
  // Logged when a model is given up, with the same text after one request as after three.
  const std::string gave_up = "WARN [Sub:Refine] Refine model failed after 3 retries";
  const std::string retry_1s = "INFO [Sub:Refine] Retrying refine model 2/3 after 1s";
  const std::string retry_2s = "INFO [Sub:Refine] Retrying refine model 3/3 after 2s";
  // Ends inside a key of the second object, so the text is not valid JSON even though its first
  // line is complete.
  const std::string cut = R"([{"word_start": 0, "word_end": 4, "text": "First line."}, {"word_st)";
  // Three outcomes ask the same model again: an empty array, an answer whose indices all miss the
  // list (10 is one past the last index, 9) and a 503. A 400 or broken JSON at MAX_TOKENS goes
  // straight to flash. MAX_TOKENS by itself only warns: kTwoLines parses whole and is used, while
  // the cut text does not parse. The single "[]" reply of the first row serves all three lite
  // attempts, so the last scripted reply keeps answering.
  return {
      {"EmptyArraysAreRetriedWithWaits",
       {streamed("[]")},
       3,
       1,
       {seconds(1), seconds(2)},
       {first, retry_1s, retry_2s, gave_up, second, succeeded}},
      {"NoUsableIndicesIsRetried",
       {streamed(R"([{"word_start": 10, "word_end": 11, "text": "x"}])"), streamed(std::string(kTwoLines))},
       2,
       0,
       {seconds(1)},
       {first, retry_1s, succeeded}},
      {"TransientFailuresAreRetried",
       {gemini_error(503, "UNAVAILABLE"), gemini_error(503, "UNAVAILABLE"), streamed(std::string(kTwoLines))},
       3,
       0,
       {seconds(1), seconds(2)},
       {first, "WARN [Sub:Refine] Refine model attempt 1 failed and will retry", retry_1s,
        "WARN [Sub:Refine] Refine model attempt 2 failed and will retry", retry_2s, succeeded}},
      {"APermanentFailureMovesOnAtOnce",
       {gemini_error(400, "INVALID_ARGUMENT")},
       1,
       1,
       {},
       {first, "WARN [Sub:Refine] Refine model hit a non-retryable error", gave_up, second, succeeded}},
      {"AFencedAnswerWithATrailingCommaIsRead",
       {streamed("```json\n[{\"word_start\": 0, \"word_end\": 4, \"text\": \"First line.\"}, {\"word_start\": 5, "
                 "\"word_end\": 9, \"text\": \"Second.\"},]\n```")},
       1,
       0,
       {},
       {first, succeeded}},
      {"ACutOffAnswerMovesOnWithoutARetry",
       {streamed(cut, "MAX_TOKENS")},
       1,
       1,
       {},
       {first,
        "WARN [Sub:Refine] Model Gemini 2.5 Flash-Lite hit MAX_TOKENS (length: " + std::to_string(cut.size()) + ")",
        gave_up, second, succeeded}},
      {"ACompleteAnswerAtTheLimitIsUsed",
       {streamed(std::string(kTwoLines), "MAX_TOKENS")},
       1,
       0,
       {},
       {first,
        "WARN [Sub:Refine] Model Gemini 2.5 Flash-Lite hit MAX_TOKENS (length: " + std::to_string(kTwoLines.size()) +
            ")",
        succeeded}},
  };
}

class SingleRequestModelWalkTest : public SingleRequestTest, public ::testing::WithParamInterface<ModelWalkCase> {};

TEST_P(SingleRequestModelWalkTest, AttemptsWaitsAndTheNextModel) {
  const ModelWalkCase& c = GetParam();
  stream_.script(std::string(kLite), c.lite);
  stream_.script(std::string(kFlash), {streamed(std::string(kTwoLines))});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  // Both models give the same two lines, so it is the request counts below that tell which one
  // answered. Flash succeeds at its first attempt and adds no waits.
  EXPECT_EQ(*segments, kTwoSegments);
  EXPECT_EQ(requests_to(GeminiStreamFake::stream_path(kLite)).size(), c.lite_requests);
  EXPECT_EQ(requests_to(GeminiStreamFake::stream_path(kFlash)).size(), c.flash_requests);
  EXPECT_EQ(waits(), c.waits);
  EXPECT_EQ(refine_log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, SingleRequestModelWalkTest, ::testing::ValuesIn(model_walk_cases()),
                         test_support::CaseName{});

TEST_F(SingleRequestTest, EveryModelFailingListsEachOneInChainOrder) {
  stream_.script(std::string(kLite), {streamed("[]")});
  // Plain text is not JSON, and that is not retried: the two waits checked below belong to the
  // empty arrays of lite alone.
  stream_.script(std::string(kFlash), {streamed("Sorry, I can't.")});
  const auto segments = refine();
  ASSERT_FALSE(segments);
  EXPECT_EQ(segments.error(),
            "All 2 models in refine chain failed:\n"
            "  - Gemini 2.5 Flash-Lite: Gemini returned an empty segments array\n"
            "  - Gemini 2.5 Flash: JSON parse error: expected value at line 1 column 1");
  EXPECT_EQ(waits(), (std::vector<runtime::Duration>{seconds(1), seconds(2)}));
}

TEST_F(SingleRequestTest, IndicesThatAreNotWholeNonNegativeNumbersMakeTheAnswerUnreadable) {
  // One negative, one fractional and one quoted index. Each is refused as a parse error, which
  // moves on at once, unlike the index 10 in the model walk, which is readable but outside the
  // list and is retried.
  const char* answers[] = {
      R"([{"word_start": -1, "word_end": 4, "text": "a"}])",
      R"([{"word_start": 0.5, "word_end": 4, "text": "a"}])",
      R"([{"word_start": "0", "word_end": 4, "text": "a"}])",
  };
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    stream_.script(std::string(kLite), {streamed(answer)});
    stream_.script(std::string(kFlash), {streamed(answer)});
    const auto segments = refine();
    ASSERT_FALSE(segments);
    EXPECT_NE(segments.error().find("  - Gemini 2.5 Flash-Lite: JSON parse error: invalid "), std::string::npos)
        << segments.error();
  }
  EXPECT_EQ(requests_to(GeminiStreamFake::stream_path(kLite)).size(), 3U);  // one attempt per answer
}

// An answer that skips words, overlaps itself and stops short still shows each of the ten
// words once, in order: the words no taken line covers come back as recognised.
TEST_F(SingleRequestTest, EveryWordIsShownOnceWhateverTheAnswerCovers) {
  // Words 2 to 4 are taken first. The line for 3 to 6 starts inside them and is dropped whole, not
  // trimmed, which leaves 5 to 6 free for the third line. The gaps 0 to 1 and 7 to 9 are filled
  // from the word list, so the cues still run from 0.0 to 5.0 without a hole.
  stream_.script(std::string(kLite), {streamed(R"([{"word_start": 2, "word_end": 4, "text": "Two to four."},)"
                                               R"( {"word_start": 3, "word_end": 6, "text": "Overlapping."},)"
                                               R"( {"word_start": 5, "word_end": 6, "text": "Five six."}])")});
  const auto segments = refine();
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(*segments,
            (std::vector<SubtitleSegment>{
                {0.0, 1.0, "w0 w1"}, {1.0, 2.5, "Two to four."}, {2.5, 3.5, "Five six."}, {3.5, 5.0, "w7 w8 w9"}}));
}

TEST_F(SingleRequestTest, WithoutAKeyNothingIsSent) {
  forget_key();
  const auto segments = refine();
  ASSERT_FALSE(segments);
  // The same message as on the chunked road, so a missing key reads alike whichever road was
  // picked.
  EXPECT_EQ(segments.error(), "Gemini API key not configured");
  EXPECT_TRUE(stream_.requests().empty());
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine::testing
