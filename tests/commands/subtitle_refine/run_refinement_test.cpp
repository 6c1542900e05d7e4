// The refinement entry against the fakes: the word check, the budget that picks the
// road, the stages of each road, and the model walk of the chunked road.
#include "commands/subtitle_refine/run_refinement.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refine_fixture.hpp"

namespace vexorant::commands::subtitle_refine::testing {
namespace {

using fakes::GeminiRestFake;
using fakes::GeminiStreamFake;
using model::SubtitleSegment;

// The index range is inclusive, so 3000 words give a word_end of 2999. The count must be at least
// 1, since count - 1 would wrap around on zero, and the text goes in unescaped, so it must not
// hold quotes or backslashes.
std::string whole(std::size_t count, std::string_view text = "All.") {
  return fmt::format(R"([{{"word_start": 0, "word_end": {}, "text": "{}"}}])", count - 1, text);
}

// The answers of the chunked road for 3001 words, one per chunk of 1500 in turn (the
// tests run the chunks one at a time), each line covering its chunk's whole range.
std::vector<fakes::Reply> chunk_answers(std::string_view text) {
  std::vector<fakes::Reply> replies;
  // Both ends are inclusive: two full chunks of 1500 words, then the one word left over, 3001 - 2
  // * 1500.
  for (const auto& [first, last] : {std::pair{0, 1499}, std::pair{1500, 2999}, std::pair{3000, 3000}}) {
    replies.push_back(
        streamed(fmt::format(R"([{{"word_start": {}, "word_end": {}, "text": "{}"}}])", first, last, text)));
  }
  return replies;
}

class RunRefinementTest : public RefineFixture {
 protected:
  // Concurrency 1 makes the chunks ask in turn, so the scripted replies meet the chunks they were
  // written for. Without events an empty RefineEvents is passed, and the outcome must stay the
  // same.
  auto run(const std::optional<std::vector<model::WhisperWord>>& words, std::string model = "gemini-2.5-flash-lite",
           bool with_events = true) {
    return run_refinement(RefineRunConfig{.model = std::move(model), .language = "en", .concurrency = 1}, words,
                          with_events ? events() : RefineEvents{}, services_);
  }
};

TEST_F(RunRefinementTest, WithoutWordsNothingIsTriedOrSent) {
  for (const auto& words : {std::optional<std::vector<model::WhisperWord>>{},
                            std::optional<std::vector<model::WhisperWord>>{std::vector<model::WhisperWord>{}}}) {
    const auto segments = run(words);
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error(),
              "Refinement requires word-level timestamps (verbose.json). SRT-only mode is no longer supported.");
  }
  // Not even refine_start is sent, so the word check has to come before the first stage.
  EXPECT_TRUE(stages().empty());
  EXPECT_TRUE(stream_.requests().empty());
}

TEST_F(RunRefinementTest, WithinTheBudgetOneRequest) {
  // Exactly the budget that max_per_chunk reports below, so the limit itself still takes the
  // single request; one word more takes the chunked road.
  const auto words = numbered_words(3000);
  stream_.script(std::string(kLite), {streamed(whole(3000))});
  const auto segments = run(words);
  ASSERT_TRUE(segments) << segments.error();
  // Each numbered word lasts half a second, so word 2999 ends at 3000 * 0.5 = 1500.0.
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{{0.0, 1500.0, "All."}}));
  const auto sent = stages();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[0].chunk_type, "refine_start");
  EXPECT_EQ(sent[0].content, "Starting refinement for 3000 words");
  EXPECT_EQ(sent[0].metadata, nlohmann::json({{"total_words", 3000}}));
  EXPECT_EQ(sent[1].chunk_type, "refine_single_chunk");
  EXPECT_EQ(sent[1].content, "Small input detected, processing in a single request");
  EXPECT_EQ(sent[1].metadata, nlohmann::json({{"total_words", 3000}, {"max_per_chunk", 3000}}));
  EXPECT_EQ(sent[2].chunk_type, "refine_complete");
  EXPECT_EQ(sent[2].content, "Refinement completed: 1 subtitle segments generated");
  EXPECT_EQ(sent[2].metadata, nlohmann::json({{"segment_count", 1}}));
  // The single request goes out without a token count, which the chunked tests have to script.
  EXPECT_TRUE(requests_to(GeminiRestFake::count_tokens_path(kLite)).empty());
}

TEST_F(RunRefinementTest, AFailedSingleRequestIsReportedAndReturnedUnchanged) {
  // Both models of the chain get a 400, which is not retried, so the walk ends after one request
  // to each.
  stream_.script(std::string(kLite), {gemini_error(400, "INVALID_ARGUMENT")});
  stream_.script(std::string(kFlash), {gemini_error(400, "INVALID_ARGUMENT")});
  const auto segments = run(numbered_words(10));
  ASSERT_FALSE(segments);
  EXPECT_TRUE(segments.error().starts_with("All 2 models in refine chain failed:\n")) << segments.error();
  const auto sent = stages();
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent[2].chunk_type, "refine_error");
  EXPECT_EQ(sent[2].content, "Refinement failed: " + segments.error());
  EXPECT_TRUE(sent[2].metadata.is_null());
}

// The announced count is the word count divided by the budget, rounded up. An answer of 2 for 1501
// words fits budgets from 751 to 1500, and 2 for 2501 words fits budgets from 1251 to 2500; both
// lie below the 3000 of the lite model, under which these runs would have been single requests.
struct BudgetCase {
  const char* model;
  std::size_t words;
  std::size_t announced;
};

TEST_F(RunRefinementTest, AboveTheBudgetTheChunkedRoadAnnouncesItsCount) {
  // 3001 words are announced as 2 chunks of the budget and processed as 3 of 1500.
  const auto words = numbered_words(3001);
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(90000)});
  stream_.script(std::string(kLite), chunk_answers("All."));
  const auto segments = run(words);
  ASSERT_TRUE(segments) << segments.error();
  EXPECT_EQ(segments->size(), 3U);
  const auto sent = stages();
  // Guards the fixed index 5 below, which also pins that three stages lie between the chunking
  // notice and the processing notice.
  ASSERT_GE(sent.size(), 6U);
  EXPECT_EQ(sent[1].chunk_type, "refine_chunking");
  EXPECT_EQ(sent[1].content, "Chunking required: 2 chunks");
  EXPECT_EQ(sent[1].metadata,
            nlohmann::json({{"total_words", 3001}, {"num_chunks", 2}, {"model", "gemini-2.5-flash-lite"}}));
  EXPECT_EQ(sent[5].content, "Processing 3 chunks (concurrency: 1)");
  EXPECT_EQ(sent.back().chunk_type, "refine_complete");
  EXPECT_EQ(sent.back().content, "Refinement completed: 3 subtitle segments");
  const auto log = refine_log();
  EXPECT_EQ(log[0], "INFO [Sub:Refine] Chunking subtitle content");
  EXPECT_EQ(log[1], "INFO [Sub:Refine] Cache streaming: Trying refine model (1/2)");
  EXPECT_EQ(log.back(), "INFO [Sub:Refine] Cache streaming: Refine model succeeded");
}

TEST_F(RunRefinementTest, TheBudgetComesFromTheGivenModelId) {
  const BudgetCase cases[] = {{"gpt-4o", 1501, 2}, {"azure-o3", 2501, 2}};
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.model);
    forget_key();  // the chunked road stops at the key, after its announcement
    const auto segments = run(numbered_words(c.words), c.model);
    ASSERT_FALSE(segments);
    EXPECT_EQ(segments.error(), "Gemini API key not configured");
    // The last stage is read rather than a fixed index, so whatever the first case left in the
    // list does not matter. It also shows that a missing key ends the run without a refine_error
    // stage.
    const auto sent = stages();
    EXPECT_EQ(sent.back().chunk_type, "refine_chunking");
    EXPECT_EQ(sent.back().metadata["num_chunks"], c.announced);
    EXPECT_EQ(sent.back().metadata["model"], c.model);
  }
  EXPECT_TRUE(stream_.requests().empty());
}

TEST_F(RunRefinementTest, TheChunkedRoadFallsBackToTheNextModel) {
  const auto words = numbered_words(3001);
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(90000)});
  rest_.script_count_tokens(std::string(kFlash), {GeminiRestFake::token_count(90000)});
  // Cache replies form one queue for the whole chain, not one per model, so their order is the
  // order of the models: lite takes the 403 and flash then gets its cache.
  rest_.script_cache_create({gemini_error(403, "PERMISSION_DENIED"), GeminiRestFake::cache("cachedContents/flash")});
  // No stream replies are scripted for lite, because it fails before its first chunk is sent.
  stream_.script(std::string(kFlash), chunk_answers("Flash."));
  const auto segments = run(words);
  ASSERT_TRUE(segments) << segments.error();
  // The chunks end at words 1499, 2999 and 3000; at half a second each, the last line is word 3000
  // alone, from 1500.0 to 1500.5.
  EXPECT_EQ(*segments, (std::vector<SubtitleSegment>{
                           {0.0, 750.0, "Flash."}, {750.0, 1500.0, "Flash."}, {1500.0, 1500.5, "Flash."}}));
  bool warned = false;
  for (const std::string& line : refine_log()) {
    warned =
        warned || line ==
                      "WARN [Sub:Refine] Cache streaming: Model Gemini 2.5 Flash-Lite failed: Gemini API error (403 "
                      "Forbidden): provider_status=PERMISSION_DENIED http_status=403. Trying fallback...";
  }
  EXPECT_TRUE(warned);
  // Lite never got a cache, so the one made for flash is the one that has to be deleted.
  EXPECT_EQ(rest_.deleted_caches(), std::vector<std::string>{"cachedContents/flash"});
}

TEST_F(RunRefinementTest, WhenEveryModelFailsOnlyTheLastErrorIsKept) {
  rest_.script_count_tokens(std::string(kLite), {GeminiRestFake::token_count(90000)});
  rest_.script_count_tokens(std::string(kFlash), {GeminiRestFake::token_count(90000)});
  rest_.script_cache_create({gemini_error(403, "PERMISSION_DENIED"), gemini_error(404, "NOT_FOUND")});
  const auto segments = run(numbered_words(3001), "gemini-2.5-flash-lite", false);
  ASSERT_FALSE(segments);
  // The 403 of lite is gone from the message, whereas the single request lists the error of each
  // model.
  EXPECT_EQ(
      segments.error(),
      "All models in refine chain failed. Last error: Gemini API error (404 Not Found): provider_status=NOT_FOUND "
      "http_status=404");
  EXPECT_TRUE(stages().empty());  // no run context: the same outcome, nothing sent
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine::testing
