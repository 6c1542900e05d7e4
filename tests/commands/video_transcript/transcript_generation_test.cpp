// Transcript generation against the loopback Gemini fake: the walk of the transcript model
// chain with its attempts, waits and log lines, the request each attempt sends, the chunk
// loop, and the errors of an exhausted chain.
#include "commands/video_transcript/transcript_generation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/video_transcript/log_target.hpp"
#include "commands/video_transcript/transcript_prompt.hpp"
#include "database/init_database.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::video_transcript {
namespace {

using ai_subtitles::testing::GeminiModelFixture;
using fakes::Reply;
using test_support::LogCapture;

// The three ids stand in the order in which the chain asks them. A test that scripts a failure for
// one expects the next request at the one below it.
constexpr const char* kGenerationModel = "gemini-3.1-flash-lite";
constexpr const char* kSecond = "gemini-3.5-flash";
constexpr const char* kThird = "gemini-2.5-flash";

class TranscriptGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = database::open_database_pool(dir_.path());
    ASSERT_TRUE(pool) << pool.error();
    model_.start(dir_.path(), *pool);
  }

  // The chunk index counts from zero while the log and error texts count from one: 0 of 1 is shown
  // as "Chunk 1/1".
  std::expected<std::string, std::string> one_chunk() {
    return generate_video_transcript("Make paragraphs", ai_subtitles::testing::kGeminiKey, 0, 1, model_.env());
  }
  // The capture is one shared instance; filtering by target keeps the lines of other parts out of
  // the exact comparisons.
  static std::vector<std::string> log() { return LogCapture::instance().lines(log_target); }

  // Declared first so that it is destroyed last, after the fixture that uses the database in this
  // folder.
  test_support::TempDir dir_;
  GeminiModelFixture model_;
};

TEST_F(TranscriptGenerationTest, FirstModelAnswersAtOnce) {
  // The answer carries untidy white space: outer blanks are dropped, runs of spaces become one,
  // and three newlines shrink to the two of a paragraph break.
  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("  One   two.\n\n\nThree. ")});
  const auto text = one_chunk();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "One two.\n\nThree.");
  EXPECT_EQ(model_.requested_models(), std::vector<std::string>{kGenerationModel});
  // No wait comes before a first attempt; waits belong to retries alone.
  EXPECT_TRUE(model_.waits().empty());
  EXPECT_EQ(log(), (std::vector<std::string>{"INFO [Transcript] Chunk 1/1: Trying transcript model (1/3)",
                                             "INFO [Transcript] Chunk 1/1: Transcript model succeeded"}));

  // One user entry with the prompt, the model's own settings without a MIME type, and no
  // system instruction.
  const auto body = nlohmann::json::parse(model_.gemini().requests().at(0).body);
  EXPECT_EQ(body["contents"], nlohmann::json::parse(R"([{"parts":[{"text":"Make paragraphs"}],"role":"user"}])"));
  EXPECT_FALSE(body.contains("systemInstruction"));
  // The expected value is 0.2F widened to double, about 0.20000000298. A plain 0.2 would not
  // compare equal.
  EXPECT_EQ(body["generationConfig"]["temperature"].get<double>(), static_cast<double>(0.2F));
  EXPECT_FALSE(body["generationConfig"].contains("responseMimeType"));
}

// A stream that breaks off counts as retryable. The partial "par" is thrown away each time, so the
// result holds only the text of the complete third answer.
TEST_F(TranscriptGenerationTest, BrokenStreamsAreRetriedOnTheSameModel) {
  model_.gemini().script(kGenerationModel,
                         {GeminiModelFixture::broken_answer("par"), GeminiModelFixture::broken_answer("par"),
                          GeminiModelFixture::answer("Whole text.")});
  const auto text = one_chunk();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Whole text.");
  EXPECT_EQ(model_.requested_models(),
            (std::vector<std::string>{kGenerationModel, kGenerationModel, kGenerationModel}));
  // Three attempts have two gaps: 1 second before the second attempt and 2 before the third.
  EXPECT_EQ(model_.waits(), (std::vector<long>{1, 2}));
  const auto lines = log();
  // An assertion, since the lines below index up to lines[5].
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[0], "INFO [Transcript] Chunk 1/1: Trying transcript model (1/3)");
  EXPECT_TRUE(lines[1].starts_with("WARN [Transcript] Model Gemini 3.1 Flash-Lite: Stream interrupted: ")) << lines[1];
  // The fraction here counts attempts on one model, unlike the "(1/3)" of the line before, which
  // counts models in the chain.
  EXPECT_EQ(lines[2], "INFO [Transcript] Chunk 1/1: Retrying transcript model 2/3 after 1s");
  EXPECT_TRUE(lines[3].starts_with("WARN [Transcript] Model Gemini 3.1 Flash-Lite: Stream interrupted: ")) << lines[3];
  EXPECT_EQ(lines[4], "INFO [Transcript] Chunk 1/1: Retrying transcript model 3/3 after 2s");
  EXPECT_EQ(lines[5], "INFO [Transcript] Chunk 1/1: Transcript model succeeded");
}

// Shows which outcomes repeat a model and which move on. A reply with subtitle time lines is a
// format failure and a bad request is permanent, so each takes one attempt; a rate limit takes
// three. In all cases the second model then supplies the text.
TEST_F(TranscriptGenerationTest, AttemptsOnOneModelByOutcome) {
  const struct {
    const char* name;
    // One scripted reply can serve several requests: the rate-limited case lists it once and
    // expects the same refusal on all three attempts.
    std::vector<Reply> first_model;
    std::vector<std::string> models;  // requests in order
    std::vector<long> waits;
    std::string failed_line;  // the first model's failure line
  } cases[] = {
      // A reply in the wrong shape is never retried on the same model.
      {"WrongShapeMovesOnAtOnce",
       {GeminiModelFixture::answer("00:00:01,000 --> 00:00:02,000\nHi")},
       {kGenerationModel, kSecond},
       {},
       "WARN [Transcript] Chunk 1/1: Transcript model failed after 1 attempts"},
      {"PermanentRequestErrorMovesOnAtOnce",
       {GeminiModelFixture::bad_request()},
       {kGenerationModel, kSecond},
       {},
       "WARN [Transcript] Chunk 1/1: Transcript model failed after 1 attempts"},
      {"RetryableRequestErrorUsesThreeAttempts",
       {GeminiModelFixture::rate_limited()},
       {kGenerationModel, kGenerationModel, kGenerationModel, kSecond},
       {1, 2},
       "WARN [Transcript] Chunk 1/1: Transcript model failed after 3 attempts"},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, so that requests and waits are counted from zero. The database
    // folder is shared by all of them.
    GeminiModelFixture model;
    auto pool = database::open_database_pool(dir_.path());
    ASSERT_TRUE(pool) << pool.error();
    model.start(dir_.path(), *pool);
    model.gemini().script(kGenerationModel, c.first_model);
    model.gemini().script(kSecond, {GeminiModelFixture::answer("Fine.")});

    const auto text = generate_video_transcript("p", ai_subtitles::testing::kGeminiKey, 0, 1, model.env());
    ASSERT_TRUE(text) << c.name << ": " << text.error();
    EXPECT_EQ(*text, "Fine.") << c.name;
    EXPECT_EQ(model.requested_models(), c.models) << c.name;
    EXPECT_EQ(model.waits(), c.waits) << c.name;
    const auto lines = log();
    // The log is searched and not compared as a whole, because the lines before the failure differ
    // from case to case.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.failed_line), lines.end()) << c.name;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "INFO [Transcript] Chunk 1/1: Trying transcript model (2/3)"),
              lines.end())
        << c.name;
  }
}

// Each model fails in its own way, and the error lists one line per model in chain order, however
// many attempts that model had.
TEST_F(TranscriptGenerationTest, ExhaustedChainNamesEveryModel) {
  // Nothing but newlines is left empty by the clean-up, which counts as a format failure and not
  // as an empty transcript.
  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("\n\n")});
  model_.gemini().script(kSecond, {GeminiModelFixture::bad_request()});
  model_.gemini().script(kThird, {GeminiModelFixture::rate_limited()});
  // Index 1 of 3 stands for the middle chunk and appears as "Chunk 2/3".
  const auto text = generate_video_transcript("p", ai_subtitles::testing::kGeminiKey, 1, 3, model_.env());
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(),
            "Chunk 2/3 failed after trying all 3 models:\n"
            "  - Gemini 3.1 Flash-Lite: format validation failed: empty output\n"
            "  - Gemini 3.5 Flash: " +
                std::string(GeminiModelFixture::kBadRequestText) +
                "\n"
                "  - Gemini 2.5 Flash: " +
                std::string(GeminiModelFixture::kRateLimitedText));
  // Five requests: one for the empty output, one for the permanent error and three for the rate
  // limit.
  EXPECT_EQ(model_.requested_models(), (std::vector<std::string>{kGenerationModel, kSecond, kThird, kThird, kThird}));
  const auto lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN [Transcript] Model Gemini 3.1 Flash-Lite: format validation failed: empty output"),
            lines.end());
}

TEST_F(TranscriptGenerationTest, TruncatedReplyIsLoggedAndStillUsed) {
  // The second argument is the finish reason. It only leads to a warning: the text is kept and no
  // other model is asked. The logged length 9 is that of "Cut short", space included.
  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("Cut short", "MAX_TOKENS")});
  const auto text = one_chunk();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "Cut short");
  const auto lines = log();
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "WARN [Transcript] Model Gemini 3.1 Flash-Lite hit MAX_TOKENS (length: 9)"),
      lines.end());
}

TEST_F(TranscriptGenerationTest, ChunksRunInOrderAndJoinWithABlankLine) {
  // The second cue starts at 3590 s, inside the first 60 minutes, but ends at 3700 s, beyond them.
  // It moves whole into the second chunk and is not split.
  const std::vector<model::SubtitleSegment> cues = {{0.0, 10.0, "first"}, {3590.0, 3700.0, "second"}};
  // The first answer has a blank line of its own, which stays; the same separator then joins the
  // two chunks.
  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("A\n\nB"), GeminiModelFixture::answer("C")});
  const auto text = generate_transcript_from_segments(cues, default_transcript_request(),
                                                      ai_subtitles::testing::kGeminiKey, model_.env());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "A\n\nB\n\nC");
  const auto requests = model_.gemini().requests();
  ASSERT_EQ(requests.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto body = nlohmann::json::parse(requests[i].body);
    // Each prompt is built from its own cue alone, so nothing from the first chunk or its answer
    // is repeated in the second request.
    EXPECT_EQ(body["contents"][0]["parts"][0]["text"], build_transcript_prompt({cues[i]}, "auto"));
  }
  const auto lines = log();
  // Uses at(), which throws on a log that is too short instead of reading past its end.
  EXPECT_EQ(lines.at(0), "INFO [Transcript] Processing 2 segments in 2 chunks (60 min each)");
  EXPECT_EQ(lines.at(1), "INFO [Transcript] Chunk 1/2: 1 segments");
}

TEST_F(TranscriptGenerationTest, FirstFailingChunkEndsTheJob) {
  // Each cue ends more than 3600 s after the start of the one before it, so the three cues make
  // three chunks.
  const std::vector<model::SubtitleSegment> cues = {{0.0, 1.0, "a"}, {3600.0, 3700.0, "b"}, {7200.0, 7300.0, "c"}};
  // The first model answers the first prompt; then every model refuses.
  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("A"), GeminiModelFixture::bad_request()});
  model_.gemini().script(kSecond, {GeminiModelFixture::bad_request()});
  model_.gemini().script(kThird, {GeminiModelFixture::bad_request()});
  TranscriptRequest request = default_transcript_request();
  request.language = "zh";
  const auto text = generate_transcript_from_segments(cues, request, ai_subtitles::testing::kGeminiKey, model_.env());
  ASSERT_FALSE(text);
  // The finished text of the first chunk is not returned: one failed chunk makes the whole result
  // an error.
  EXPECT_TRUE(text.error().starts_with("Chunk 2/3 failed after trying all 3 models:\n")) << text.error();
  // The third chunk is never sent.
  EXPECT_EQ(model_.request_count(), 4U);
  const auto body = nlohmann::json::parse(model_.gemini().requests().at(0).body);
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], build_transcript_prompt({cues[0]}, "zh"));
}

// An empty list is a success with empty text at this level. The transcript command reports it as
// an error before it gets here.
TEST_F(TranscriptGenerationTest, NoSegmentsNoRequest) {
  const auto text = generate_transcript_from_segments({}, default_transcript_request(),
                                                      ai_subtitles::testing::kGeminiKey, model_.env());
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
  EXPECT_EQ(model_.request_count(), 0U);
}

TEST_F(TranscriptGenerationTest, StoredKeyIsRequired) {
  const std::vector<model::SubtitleSegment> cues = {{0.0, 1.0, "a"}};
  // This entry point takes no key argument and looks the key up through the environment, so one
  // without an opened store fails before any request.
  const auto missing = generate_transcript_text(cues, "auto", model_.unopened_env());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Gemini API key not configured");
  EXPECT_EQ(model_.request_count(), 0U);

  model_.gemini().script(kGenerationModel, {GeminiModelFixture::answer("Made.")});
  const auto made = generate_transcript_text(cues, "ja", model_.env());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, "Made.");
  // Shows that the key sent in the header is the one the fixture stored, as the call itself passes
  // none.
  EXPECT_EQ(model_.gemini().requests().at(0).header("x-goog-api-key"), std::string(ai_subtitles::testing::kGeminiKey));
  const auto body = nlohmann::json::parse(model_.gemini().requests().at(0).body);
  // The language argument reaches the prompt unchanged.
  EXPECT_EQ(body["contents"][0]["parts"][0]["text"], build_transcript_prompt(cues, "ja"));
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
