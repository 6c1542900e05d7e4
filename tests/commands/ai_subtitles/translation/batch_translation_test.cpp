// One batch over the translation model chain against the loopback Gemini fake: the key,
// the request, the attempts and waits of each model, the reply repair and count check,
// permanent errors, and the error of an exhausted chain.
#include "commands/ai_subtitles/translation/batch_translation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/translation/translation_prompt.hpp"
#include "database/init_database.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using fakes::Reply;
using test_support::LogCapture;
using testing::GeminiModelFixture;

// The chain tries these two in this order, the lite model first. The names are the ones the fake
// is scripted under and the ones requested_models() gives back, so that list shows which model was
// asked and how often, while error texts use the display names instead.
constexpr const char* kLite = "gemini-2.5-flash-lite";
constexpr const char* kFlash = "gemini-2.5-flash";

// The good reply carries the same times and count as this batch, and kTranslated is this batch
// with only the texts changed. kOneCue answers one cue of the two, which is enough to fail the
// count check.
const std::vector<model::SubtitleSegment> kBatch = {{1.0, 2.0, "Hello"}, {2.0, 3.5, "world"}};
const std::string kGood = R"([{"start":1.0,"end":2.0,"text":"你好"},{"start":2.0,"end":3.5,"text":"世界"}])";
const std::vector<model::SubtitleSegment> kTranslated = {{1.0, 2.0, "你好"}, {2.0, 3.5, "世界"}};
const std::string kOneCue = R"([{"start":1.0,"end":2.0,"text":"你好"}])";

// Matches whole lines, level and tag included. The log lines do not name the model id, so a line
// that both models cause counts 2.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class BatchTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = database::open_database_pool(dir_.path());
    ASSERT_TRUE(pool) << pool.error();
    model_.start(dir_.path(), *pool);
  }
  auto translate(const std::vector<GlossaryTermRow>& glossary = {}, const std::vector<std::string>& context = {}) {
    return translate_batch_with_models(kBatch, "zh", glossary, context, model_.env());
  }
  static std::vector<std::string> log() { return LogCapture::instance().lines(log_target); }

  // Declared before the model fixture, so it is destroyed after it: the directory with the
  // database file is still there while model_ is torn down.
  test_support::TempDir dir_;
  GeminiModelFixture model_;
};

TEST_F(BatchTranslationTest, FirstModelFirstAttempt) {
  model_.gemini().script(kLite, {GeminiModelFixture::answer(kGood)});
  const std::vector<GlossaryTermRow> glossary = {{"g1", "Hello", "你好", false}};
  const auto result = translate(glossary, {"之前"});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, kTranslated);
  // The whole log is compared, not searched, so one more line on the plain success path, such as a
  // retry or a warning, fails here.
  EXPECT_EQ(log(), (std::vector<std::string>{"INFO [Sub:Translate] Trying translation model (1/2)",
                                             "INFO [Sub:Translate] Translation model succeeded (2 segments)"}));

  const auto requests = model_.gemini().requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].header("x-goog-api-key"), std::string(testing::kGeminiKey));
  const auto body = nlohmann::json::parse(requests[0].body);
  // The expected text is built with the same prompt function, so this checks that batch, language,
  // glossary and context reach the prompt unchanged, not how the prompt is worded. The contents
  // array must match as a whole: a second turn or an added part would fail.
  EXPECT_EQ(
      body["contents"],
      nlohmann::json::parse(
          nlohmann::json::array(
              {{{"parts", {{{"text", build_translation_prompt(kBatch, "zh", glossary, {"之前"})}}}}, {"role", "user"}}})
              .dump()));
  EXPECT_EQ(body["generationConfig"]["responseMimeType"], "application/json");
  // The setting is a float widened to double. 0.1F widens to about 0.1000000015, so a comparison
  // with the double 0.1 would fail.
  EXPECT_EQ(body["generationConfig"]["temperature"].get<double>(), static_cast<double>(0.1F));
  EXPECT_FALSE(body.contains("systemInstruction"));
}

TEST_F(BatchTranslationTest, NoKeyNoRequest) {
  const auto result = translate_batch_with_models(kBatch, "zh", {}, {}, model_.unopened_env());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Gemini API key not configured");
  // The missing key is found before the chain starts: nothing is sent, and not even the line about
  // trying the first model is logged.
  EXPECT_EQ(model_.request_count(), 0U);
  EXPECT_TRUE(log().empty());
}

TEST_F(BatchTranslationTest, WrongCountOnEveryAttempt) {
  // One scripted reply serves all three attempts, since the last reply of a script is given again
  // once the script runs out.
  model_.gemini().script(kLite, {GeminiModelFixture::answer(kOneCue)});
  model_.gemini().script(kFlash, {GeminiModelFixture::answer("[]")});
  const auto result = translate();
  ASSERT_FALSE(result);
  // The list has one entry for each model in chain order, with the count asked for and the count
  // received: one cue for the lite model, none for the other, whose empty array is valid JSON and
  // so fails on count, not on parsing.
  EXPECT_EQ(result.error(),
            "Translation failed after trying all 2 models:\n"
            "  - Gemini 2.5 Flash-Lite: CountMismatch: expected 2, got 1\n"
            "  - Gemini 2.5 Flash: CountMismatch: expected 2, got 0");
  // A wrong count is worth another try with the same model, so each gets its three attempts before
  // the chain moves on.
  EXPECT_EQ(model_.requested_models(), (std::vector<std::string>{kLite, kLite, kLite, kFlash, kFlash, kFlash}));
  // No wait when the second model starts.
  EXPECT_EQ(model_.waits(), (std::vector<long>{1, 2, 1, 2}));
  const auto lines = log();
  for (const char* attempt : {"1/3", "2/3", "3/3"}) {
    EXPECT_EQ(count_of(lines, std::string("WARN [Sub:Translate] Translation model returned unexpected segment count "
                                          "(attempt ") +
                                  attempt + ")"),
              2U)
        << attempt;
  }
  // The wait doubles from 1 s to 2 s and starts again at 1 s for the next model, so each of these
  // lines comes once from each model.
  EXPECT_EQ(count_of(lines, "INFO [Sub:Translate] Retrying translation model 2/3 after 1s"), 2U);
  EXPECT_EQ(count_of(lines, "INFO [Sub:Translate] Retrying translation model 3/3 after 2s"), 2U);
  EXPECT_EQ(count_of(lines, "WARN [Sub:Translate] Translation model failed after 3 retries"), 2U);
}

TEST_F(BatchTranslationTest, RepliesByShape) {
  const struct {
    const char* name;
    std::string reply;
    bool accepted;  // else the first model is given up after one attempt
  } cases[] = {
      {"TrailingCommasRepaired", R"([{"start":1,"end":2,"text":"你好",},{"start":2,"end":3.5,"text":"世界"}, ])", true},
      {"CodeFence", "```json\n" + kGood + "\n```", false},
      {"ProseAround", "Here you go: " + kGood, false},
      {"NotAnArray", R"({"start":1})", false},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so that the requested models and the waits start empty and the
    // lists below hold this case alone.
    GeminiModelFixture model;
    auto pool = database::open_database_pool(dir_.path());
    ASSERT_TRUE(pool) << pool.error();
    model.start(dir_.path(), *pool);
    model.gemini().script(kLite, {GeminiModelFixture::answer(c.reply)});
    model.gemini().script(kFlash, {GeminiModelFixture::answer(kGood)});
    const auto result = translate_batch_with_models(kBatch, "zh", {}, {}, model.env());
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    // The result is the same whether the first model's reply was repaired or the second model had
    // to answer, so only the requested models below tell the two apart.
    EXPECT_EQ(*result, kTranslated) << c.name;
    const std::vector<std::string> expected =
        c.accepted ? std::vector<std::string>{kLite} : std::vector<std::string>{kLite, kFlash};
    EXPECT_EQ(model.requested_models(), expected) << c.name;
    // A reply that cannot be parsed is not asked for again: the chain goes straight to the next
    // model, without the waits that a wrong count brings.
    EXPECT_TRUE(model.waits().empty()) << c.name;
  }
}

TEST_F(BatchTranslationTest, ParseFailureIsListedWithTheReadersMessage) {
  model_.gemini().script(kLite, {GeminiModelFixture::answer("```json\n[]\n```")});
  model_.gemini().script(kFlash, {GeminiModelFixture::answer("not json")});
  const auto result = translate();
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("Translation failed after trying all 2 models:\n"
                                 "  - Gemini 2.5 Flash-Lite: JSON parse error: expected value at line 1 "
                                 "column 1\n  - Gemini 2.5 Flash: JSON parse error: "))
      << result.error();
  // The number in this line is fixed text. It marks a model as given up, also here, where each
  // model was asked only once.
  EXPECT_EQ(count_of(log(), "WARN [Sub:Translate] Translation model failed after 3 retries"), 2U);
}

TEST_F(BatchTranslationTest, TruncatedReplyIsLoggedThenParsed) {
  // Thirty bytes end just after the key "text" of the first cue, before its colon. The cut is
  // therefore invalid JSON but holds no half of a multi-byte character, and the length logged
  // below is 30.
  const std::string cut = kGood.substr(0, 30);
  model_.gemini().script(kLite, {GeminiModelFixture::answer(cut, "MAX_TOKENS")});
  model_.gemini().script(kFlash, {GeminiModelFixture::answer(kGood)});
  const auto result = translate();
  ASSERT_TRUE(result) << result.error();
  // Hitting the token limit does not itself reject a reply: the cut text still goes to the parser,
  // fails there, and the second model is asked after a single attempt.
  EXPECT_EQ(model_.requested_models(), (std::vector<std::string>{kLite, kFlash}));
  EXPECT_EQ(count_of(log(), "WARN [Sub:Translate] Model Gemini 2.5 Flash-Lite hit MAX_TOKENS (length: 30)"), 1U);
}

TEST_F(BatchTranslationTest, PermanentErrorEndsTheCallAlone) {
  model_.gemini().script(kLite, {GeminiModelFixture::answer(kOneCue)});
  model_.gemini().script(kFlash, {GeminiModelFixture::bad_request()});
  const auto result = translate();
  ASSERT_FALSE(result);
  // The error text comes back bare, without the list of models: the three count mismatches of the
  // first model are dropped, and the second model gets no further attempt.
  EXPECT_EQ(result.error(), GeminiModelFixture::kBadRequestText);
  EXPECT_EQ(model_.requested_models(), (std::vector<std::string>{kLite, kLite, kLite, kFlash}));
  EXPECT_EQ(
      count_of(log(), "ERROR [Sub:Translate] Permanent error: " + std::string(GeminiModelFixture::kBadRequestText)),
      1U);
}

TEST_F(BatchTranslationTest, RetryableErrorsWarnBeforeRetriesOnly) {
  model_.gemini().script(kLite, {GeminiModelFixture::rate_limited()});
  model_.gemini().script(kFlash, {GeminiModelFixture::rate_limited(), GeminiModelFixture::answer(kGood)});
  const auto result = translate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(model_.requested_models(), (std::vector<std::string>{kLite, kLite, kLite, kFlash, kFlash}));
  EXPECT_EQ(model_.waits(), (std::vector<long>{1, 2, 1}));
  const auto lines = log();
  // Attempt 1 fails on both models, attempt 2 only on the first, as the second model's next reply
  // is good. The third failure of the first model has no retry after it, so it logs the give-up
  // line instead of a retry warning.
  EXPECT_EQ(count_of(lines, "WARN [Sub:Translate] Translation model attempt 1 failed and will retry"), 2U);
  EXPECT_EQ(count_of(lines, "WARN [Sub:Translate] Translation model attempt 2 failed and will retry"), 1U);
  EXPECT_EQ(count_of(lines, "WARN [Sub:Translate] Translation model attempt 3 failed and will retry"), 0U);
  EXPECT_EQ(count_of(lines, "WARN [Sub:Translate] Translation model failed after 3 retries"), 1U);
}

TEST_F(BatchTranslationTest, ExhaustedChainListsTheLastErrors) {
  // The first attempt fails on count and the two after it on the rate limit. Only the last error
  // of a model is kept for the list, so the mismatch must not appear in it.
  model_.gemini().script(kLite, {GeminiModelFixture::answer(kOneCue), GeminiModelFixture::rate_limited()});
  model_.gemini().script(kFlash, {GeminiModelFixture::rate_limited()});
  const auto result = translate();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Translation failed after trying all 2 models:\n"
            "  - Gemini 2.5 Flash-Lite: " +
                std::string(GeminiModelFixture::kRateLimitedText) +
                "\n"
                "  - Gemini 2.5 Flash: " +
                std::string(GeminiModelFixture::kRateLimitedText));
}

// The model gives texts only: shifted, reversed or negative times in its reply would move
// the cues off the media's timeline, so the cues keep the times they were sent with.
TEST_F(BatchTranslationTest, RepliedTimesAreNotTaken) {
  // Even an end before its start does not get the reply refused. Two cues came back for two sent,
  // so the texts are taken by position and the times are ignored.
  model_.gemini().script(kLite, {GeminiModelFixture::answer(R"([{"start":3600.35,"end":-1,"text":"a"},
                                                                  {"start":0.5,"end":0.25,"text":"b"}])")});
  const auto result = translate();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (std::vector<model::SubtitleSegment>{{1.0, 2.0, "a"}, {2.0, 3.5, "b"}}));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
