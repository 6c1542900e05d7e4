// The translate subtask's batch loop on a real database against the loopback Gemini fake:
// batches and their progress, the checkpoint after every batch, context from the nearest
// successful batch, retries of a whole batch, partial and total failure, resuming from a
// stored checkpoint, the glossary, and the set-up and save failures.
#include "commands/ai_subtitles/translation/chunked_translation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "json/io.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using fakes::GeminiStreamFake;
using fakes::RecordedRequest;
using fakes::Reply;
using test_support::LogCapture;
using testing::GeminiModelFixture;

// stored_output() spells this id out in its SQL, so the two must be changed together.
const std::string kSubtask = "sub-translate";

std::vector<model::SubtitleSegment> numbered_cues(std::size_t count) {
  std::vector<model::SubtitleSegment> cues;
  for (std::size_t i = 0; i < count; ++i) cues.push_back({2.0 * i, 2.0 * i + 1.5, "line " + std::to_string(i)});
  return cues;
}

std::vector<std::string> texts_of(const std::vector<model::SubtitleSegment>& cues) {
  std::vector<std::string> texts;
  for (const auto& cue : cues) texts.push_back(cue.text);
  return texts;
}

// The prompt of a recorded translation request, and the parts of it that tell which batch
// it carries and what context came with it.
std::string prompt_of(const RecordedRequest& request) {
  return nlohmann::json::parse(request.body)["contents"][0]["parts"][0]["text"].get<std::string>();
}
std::vector<model::SubtitleSegment> batch_of(const std::string& prompt) {
  // The heading is part of the marker because a glossary is fenced as JSON in the same prompt, and
  // the fence alone could match that block. Both markers copy the prompt's wording, so a change to
  // these headings has to be made here too.
  const std::string open = "## 输入字幕\n\n```json\n";
  const std::size_t start = prompt.find(open) + open.size();
  const std::size_t end = prompt.find("\n```\n\n## 翻译要求");
  return json::read_text<std::vector<model::SubtitleSegment>>(prompt.substr(start, end - start)).value();
}
std::vector<std::string> context_of(const std::string& prompt) {
  const std::string open = "**前序译文**（供参考，保持翻译风格一致）：\n";
  const std::size_t start = prompt.find(open);
  // The heading is left out of the prompt when there is no context, so its absence reads as an
  // empty list.
  if (start == std::string::npos) return {};
  std::vector<std::string> lines;
  std::size_t pos = start + open.size();
  while (true) {
    const std::size_t end = prompt.find('\n', pos);
    // A newline right at the start of a line is the blank line that closes the context block. The
    // lines before it keep their numbers, as in "1. 译line 20".
    if (end == pos) break;
    lines.push_back(prompt.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Both translation models answer with the batch's own cues, each text prefixed "译", unless
// the batch starts with a cue the test made fail: that batch gets `failure` every time.
class EchoTranslator {
 public:
  // Both routes call back into this object, so it has to stay at its address for as long as the
  // fake may be asked. Sharing one handler also means that a failing batch fails on both models,
  // and the chain cannot rescue it.
  explicit EchoTranslator(GeminiStreamFake& gemini) {
    for (const char* model : {"gemini-2.5-flash-lite", "gemini-2.5-flash"}) {
      gemini.server().route("POST", GeminiStreamFake::stream_path(model),
                            [this](const RecordedRequest& request) { return answer(request); });
    }
  }
  void fail_batch_starting_with(std::string text, Reply failure) {
    std::lock_guard lock(mutex_);
    failing_.insert(std::move(text));
    failure_ = std::move(failure);
  }
  void fail_everything(Reply failure) {
    std::lock_guard lock(mutex_);
    all_fail_ = true;
    failure_ = std::move(failure);
  }

 private:
  Reply answer(const RecordedRequest& request) {
    auto cues = batch_of(prompt_of(request));
    // The test sets the failures while requests are answered elsewhere, so the set, the flag and
    // the reply are read under the same lock that guards their setters.
    std::lock_guard lock(mutex_);
    // Checked before the texts get their prefix, since the marked texts are source texts. The
    // reply is returned as a copy, so every later attempt gets the same failure.
    if (all_fail_ || failing_.contains(cues.front().text)) return failure_;
    for (auto& cue : cues) cue.text = "译" + cue.text;
    return GeminiModelFixture::answer(json::write_text(cues));
  }

  std::mutex mutex_;
  std::set<std::string> failing_;
  bool all_fail_ = false;
  Reply failure_;
};

class ChunkedTranslationTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    // The base opens the pool that the model fixture is started with, so it has to run first. The
    // subtask row is needed as well as subtask_, because the run looks up its group, and through
    // it the glossary, in the database.
    TaskStoreTest::SetUp();
    model_.start(dir_.path(), pool());
    insert_group("g-1");
    insert_subtask(kSubtask, "g-1", "processing", 1, "translate");
    subtask_.id = kSubtask;
    subtask_.group_id = "g-1";
    clear_events();
  }

  std::expected<ChunkedTranslation, std::string> run(const std::vector<model::SubtitleSegment>& cues,
                                                     const std::string& id = kSubtask) {
    // Each run gets a new context, so what one run leaves for the next is only what it stored in
    // the database. The id is passed separately, which lets a test name a subtask that has no row.
    subtask_run::SubtaskRunContext context(app_, subtask_, cancel_, std::nullopt);
    return run_chunked_translation(manager(), context, id, cues, "zh", model_.env());
  }
  std::string stored_output() { return text("SELECT output FROM ai_subtasks WHERE id = 'sub-translate'"); }
  model::TranslationProgress stored_progress() {
    auto progress = model::deserialize_translation_progress(stored_output());
    EXPECT_TRUE(progress) << progress.error();
    // An unreadable checkpoint fails the test through the expectation above, and an empty progress
    // stands in for it, so the missing value is never accessed.
    return progress.value_or(model::TranslationProgress{});
  }
  void store_progress(const model::TranslationProgress& progress) {
    store_output(model::serialize_translation_progress(progress));
  }
  void store_output(const std::string& value) {
    // The value is bound, not formatted into the SQL as exec() would need, so quotes in it do no
    // harm and text that is not JSON can be stored as well.
    auto done = pool().run([&](database::Connection& c) {
      return c.execute("UPDATE ai_subtasks SET output = ? WHERE id = ?", value, kSubtask);
    });
    // This leaves only the helper: the calling test is marked as failed but goes on.
    ASSERT_TRUE(done) << done.error();
  }
  std::vector<nlohmann::json> progress_events() {
    std::vector<nlohmann::json> payloads;
    // events() flushes the queue first, so an event still on its way is counted. Other event names
    // are passed over.
    for (const auto& event : events()) {
      if (event.name == "ai-subtask:progress") payloads.push_back(event.payload);
    }
    return payloads;
  }
  // One entry for each request in order of arrival, retries included, so the size also shows how
  // many attempts were made.
  std::vector<std::string> prompts() {
    std::vector<std::string> all;
    for (const auto& request : model_.gemini().requests()) all.push_back(prompt_of(request));
    return all;
  }
  static std::vector<std::string> log() { return LogCapture::instance().lines(log_target); }
  static bool logged(const std::string& line) {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  GeminiModelFixture model_;
  // Has to stay below model_: members are built in the order of their declaration, and this one
  // takes its fake from there. The routes are thus set before SetUp() starts the model fixture.
  EchoTranslator translator_{model_.gemini()};
  model::SubTask subtask_;
  runtime::CancelReceiver cancel_;
};

TEST_F(ChunkedTranslationTest, BatchesOfTwentyFiveWithProgressAndCheckpoint) {
  // The sizes sit on the batch limit: 25 cues still fit one batch, the 26th opens a second that
  // holds it alone, and 100 fill four exactly, with no empty fifth.
  const struct {
    std::size_t cues;
    std::uint64_t batches;
  } cases[] = {{1, 1}, {25, 1}, {26, 2}, {100, 4}};
  for (const auto& c : cases) {
    // Without this the next run would find the finished checkpoint of the case before it, made for
    // another number of cues, and would not start from a clean row.
    exec("UPDATE ai_subtasks SET output = NULL");
    clear_events();
    const auto cues = numbered_cues(c.cues);
    const auto result = run(cues);
    ASSERT_TRUE(result) << c.cues << ": " << result.error();
    std::vector<model::SubtitleSegment> expected = cues;
    for (auto& cue : expected) cue.text = "译" + cue.text;
    EXPECT_EQ(result->cues, expected) << c.cues;
    EXPECT_TRUE(result->untranslated.empty());

    const auto events = progress_events();
    ASSERT_EQ(events.size(), c.batches) << c.cues;
    for (std::uint64_t i = 0; i < c.batches; ++i) {
      const auto& payload = events[i];
      EXPECT_EQ(payload["phase"], "translating");
      EXPECT_EQ(payload["phase_label"], "phases.translating");
      EXPECT_EQ(payload["message"], fmt::format("Translating subtitles ({}/{})", i + 1, c.batches));
      // The share counts the batches before this one, so four batches report 0.5, 0.575, 0.65 and
      // 0.725, and 0.8 is not reached here. The expected value is worked out in float and then
      // widened, since the same sum in double could differ in its last digits.
      EXPECT_EQ(payload["progress"].get<double>(),
                static_cast<double>(0.5F + 0.3F * static_cast<float>(i) / static_cast<float>(c.batches)));
      EXPECT_EQ(payload["current_step"], i + 1);
      EXPECT_EQ(payload["total_steps"], c.batches);
    }

    const auto progress = stored_progress();
    EXPECT_EQ(progress.total_batches, c.batches);
    EXPECT_EQ(progress.completed_batches, c.batches);
    // A zero-based index, one less than the count when all batches are done: 3 for four batches.
    EXPECT_EQ(progress.last_completed_batch, static_cast<std::int32_t>(c.batches - 1));
    ASSERT_EQ(progress.batch_results.size(), c.batches);
    const auto& last = progress.batch_results.back();
    // The range is half open. With 26 cues the last batch has start 25 and end 26, which is one
    // line.
    EXPECT_EQ(last.start_line, (c.batches - 1) * 25);
    EXPECT_EQ(last.end_line, c.cues);
    EXPECT_EQ(last.status, model::BatchStatus::success);
    EXPECT_EQ(last.translated_lines.back(), "译line " + std::to_string(c.cues - 1));
    EXPECT_FALSE(progress.final_translations.has_value());
  }
  // The events were cleared at the start of each case, so these four belong to the last one, with
  // 100 cues. The log lines below are also those of that case.
  EXPECT_EQ(progress_events().size(), 4U);
  EXPECT_TRUE(logged("INFO [Sub:Translate] Starting chunked translation (4 batches)"));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Processing translation batch 4/4"));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Chunked translation complete (4/4 batches succeeded)"));
}

// No cue is lost: a batch that fails keeps its cues with their source text, and the run
// tells which batch that was.
TEST_F(ChunkedTranslationTest, FailedBatchKeepsItsSourceTextAndIsPassedOverForContext) {
  // Sixty cues make the batches 0 to 24, 25 to 49 and 50 to 59, and this marks the middle one. The
  // checks at 24, 25, 49 and 50 sit on both of its edges.
  translator_.fail_batch_starting_with("line 25", GeminiModelFixture::bad_request());
  const auto cues = numbered_cues(60);
  const auto result = run(cues);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->cues.size(), 60U);
  EXPECT_EQ(result->cues.at(24).text, "译line 24");
  EXPECT_EQ(result->cues.at(25), cues.at(25));
  EXPECT_EQ(result->cues.at(49), cues.at(49));
  EXPECT_EQ(result->cues.at(50).text, "译line 50");
  ASSERT_EQ(result->untranslated.size(), 1U);
  // The index counts from zero, while the log lines below call the same batch 2.
  EXPECT_EQ(result->untranslated[0].batch_index, 1U);
  EXPECT_EQ(result->untranslated[0].start_line, 25U);
  EXPECT_EQ(result->untranslated[0].end_line, 50U);
  EXPECT_EQ(result->untranslated[0].error, std::string(GeminiModelFixture::kBadRequestText));

  // The permanent error ends the batch after one attempt and no wait.
  const auto all = prompts();
  ASSERT_EQ(all.size(), 3U);
  EXPECT_TRUE(model_.waits().empty());
  // The context is numbered from 1 again whatever lines it holds. The third batch gets the same
  // five as the second, because the failed batch between them has no translation to offer.
  const std::vector<std::string> last_five = {"1. 译line 20", "2. 译line 21", "3. 译line 22", "4. 译line 23",
                                              "5. 译line 24"};
  EXPECT_EQ(context_of(all[0]), std::vector<std::string>{});
  EXPECT_EQ(context_of(all[1]), last_five);
  EXPECT_EQ(context_of(all[2]), last_five);

  const std::string error(GeminiModelFixture::kBadRequestText);
  EXPECT_TRUE(logged("WARN [Sub:Translate] Batch 2: attempt 1 failed: " + error));
  // The 3 is fixed text here: the permanent error ended the batch after its first attempt.
  EXPECT_TRUE(logged("ERROR [Sub:Translate] Batch 2 failed after 3 retries: " + error));
  EXPECT_TRUE(logged("WARN [Sub:Translate] Translation partially completed: 2/3 batches succeeded"));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Chunked translation complete (2/3 batches succeeded)"));

  const auto progress = stored_progress();
  // Two different things that happen to be equal here: two batches succeeded, and the last one
  // that did has index 2. The failed batch in between lowers the count but does not hold back the
  // index.
  EXPECT_EQ(progress.completed_batches, 2U);
  EXPECT_EQ(progress.last_completed_batch, 2);
  EXPECT_EQ(progress.batch_results[1].status, model::BatchStatus::failed);
  EXPECT_EQ(progress.batch_results[1].error, error);
  EXPECT_TRUE(progress.batch_results[1].translated_lines.empty());
}

TEST_F(ChunkedTranslationTest, EveryBatchFailing) {
  translator_.fail_everything(GeminiModelFixture::bad_request());
  const auto result = run(numbered_cues(30));
  ASSERT_FALSE(result);
  // With no batch translated the run is an error, not a list of 30 source cues as a partial
  // failure would leave them. The error of the first batch stands for all.
  EXPECT_EQ(result.error(), "All 2 batches failed. First error: " + std::string(GeminiModelFixture::kBadRequestText));
  // The last checkpoint stays for a later run.
  const auto progress = stored_progress();
  EXPECT_EQ(progress.batch_results[0].status, model::BatchStatus::failed);
  EXPECT_EQ(progress.batch_results[1].status, model::BatchStatus::failed);
}

TEST_F(ChunkedTranslationTest, RetryableFailureRetriesTheWholeBatch) {
  translator_.fail_everything(GeminiModelFixture::rate_limited());
  const auto result = run(numbered_cues(1));
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("All 1 batches failed. First error: Translation failed after trying all 2 "
                                 "models:\n"))
      << result.error();
  // Three batch attempts, each walking both models three times.
  EXPECT_EQ(model_.request_count(), 18U);
  // One walk over the chain waits 1, 2, 1, 2. The batch's own waits of 1 s and 2 s come between
  // the three walks, and none follows the last: 4 + 1 + 4 + 2 + 4 reads as fourteen entries, three
  // walks of four and two waits between.
  EXPECT_EQ(model_.waits(), (std::vector<long>{1, 2, 1, 2, 1, 1, 2, 1, 2, 2, 1, 2, 1, 2}));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Retrying translation batch 1/1 (2/3) after 1s"));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Retrying translation batch 1/1 (3/3) after 2s"));
  for (const char* attempt : {"1", "2", "3"}) {
    const auto lines = log();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) {
                              return line.starts_with(std::string("WARN [Sub:Translate] Batch 1: attempt ") + attempt +
                                                      " failed: Translation failed after trying all 2 models:");
                            }),
              1)
        << attempt;
  }
}

TEST_F(ChunkedTranslationTest, ResumesFromTheStoredCheckpoint) {
  // Sixty cues give three batches: the first is stored as done, the second as failed and the third
  // is still pending. The run has to redo the failed one as well as the pending one.
  model::TranslationProgress stored = model::fresh_translation_progress(60);
  stored.batch_results[0].status = model::BatchStatus::success;
  for (int k = 0; k < 25; ++k) stored.batch_results[0].translated_lines.push_back("stored " + std::to_string(k));
  stored.batch_results[1].status = model::BatchStatus::failed;
  stored.batch_results[1].error = "earlier failure";
  stored.completed_batches = 1;
  stored.last_completed_batch = 0;
  stored.final_translations = std::vector<std::string>{"carried"};
  store_progress(stored);

  const auto cues = numbered_cues(60);
  const auto result = run(cues);
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->cues.size(), 60U);
  // The text comes from the checkpoint and the times from the cues passed in, as the checkpoint
  // holds no times.
  EXPECT_EQ(result->cues.at(3), (model::SubtitleSegment{6.0, 7.5, "stored 3"}));
  EXPECT_EQ(result->cues.at(30).text, "译line 30");

  // The number is the last completed index plus one, here 0 + 1. The next line still counts all
  // three batches, not only the two left to do.
  EXPECT_TRUE(logged("INFO [Sub:Translate] Resuming from batch 1"));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Starting chunked translation (3 batches)"));
  const auto all = prompts();
  ASSERT_EQ(all.size(), 2U);
  EXPECT_EQ(batch_of(all[0]).front().text, "line 25");
  // A stored translation serves as context just like a fresh one, so the style carries on across
  // the restart.
  EXPECT_EQ(context_of(all[0]).back(), "5. stored 24");
  EXPECT_EQ(progress_events().size(), 2U);

  const auto progress = stored_progress();
  EXPECT_EQ(progress.completed_batches, 3U);
  EXPECT_EQ(progress.last_completed_batch, 2);
  // The success of the second batch clears the error of the earlier run, while final_translations,
  // which the loop does not fill itself, is stored again as it was read.
  EXPECT_FALSE(progress.batch_results[1].error.has_value());
  EXPECT_EQ(progress.final_translations, std::vector<std::string>{"carried"});
}

TEST_F(ChunkedTranslationTest, FinishedCheckpointIsRebuiltWithoutRequests) {
  model::TranslationProgress stored = model::fresh_translation_progress(3);
  stored.batch_results[0].status = model::BatchStatus::success;
  stored.batch_results[0].translated_lines = {"a", "b", "c"};
  stored.completed_batches = 1;
  stored.last_completed_batch = 0;
  store_progress(stored);
  const std::string before = stored_output();

  const auto result = run(numbered_cues(3));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(texts_of(result->cues), (std::vector<std::string>{"a", "b", "c"}));
  // The start of cue 2 is 2 × 2 = 4.0, taken from the input cues.
  EXPECT_EQ(result->cues.at(2).start, 4.0);
  EXPECT_EQ(model_.request_count(), 0U);
  EXPECT_TRUE(progress_events().empty());
  EXPECT_EQ(stored_output(), before);
}

TEST_F(ChunkedTranslationTest, StoredValuesThatAreNoCheckpointStartAfresh) {
  for (const std::string& stored :
       {std::string(R"({"type":"translation","translated_srt_path":"/a.srt",)"
                    R"("target_language":"zh"})"),
        std::string("not json"), std::string(R"({"total_batches":1,"completed_batches":0,"batch_results":[]})")}) {
    store_output(stored);
    // The log is searched over all its lines, so those of the case before have to go first.
    LogCapture::instance().clear();
    const auto result = run(numbered_cues(2));
    ASSERT_TRUE(result) << stored << ": " << result.error();
    EXPECT_EQ(result->cues.size(), 2U) << stored;
    EXPECT_FALSE(logged("INFO [Sub:Translate] Resuming from batch 0")) << stored;
    EXPECT_EQ(stored_progress().total_batches, 1U) << stored;
  }
}

// A checkpoint made for another cue list (the subtitle file grew or shrank since) would
// drop cues or put texts on the wrong ones: the run starts afresh and translates them all.
TEST_F(ChunkedTranslationTest, CheckpointThatDoesNotFitTheCuesStartsAfresh) {
  // With `lines` 0 each batch gets as many lines as its range has, a checkpoint that fits
  // `made_for` cues. Any other number overrides that: finished(3, 4) puts four lines on a batch of
  // three cues.
  const auto finished = [](std::size_t made_for, std::size_t lines) {
    model::TranslationProgress progress = model::fresh_translation_progress(made_for);
    for (auto& entry : progress.batch_results) {
      entry.status = model::BatchStatus::success;
      entry.translated_lines.assign(lines == 0 ? entry.end_line - entry.start_line : lines, "stale");
    }
    progress.completed_batches = progress.total_batches;
    progress.last_completed_batch = static_cast<std::int32_t>(progress.total_batches) - 1;
    return progress;
  };
  model::TranslationProgress shifted = model::fresh_translation_progress(30);
  shifted.batch_results[1].start_line = 20;
  // The count of batches alone would not catch them all. A checkpoint for 27 cues has two batches,
  // as 30 cues need, but its last one ends at 27, and taking it would lose the last three cues.
  const struct {
    const char* name;
    model::TranslationProgress stored;
    std::size_t cues;
  } cases[] = {
      {"InputShrank", model::fresh_translation_progress(30), 10},
      {"InputGrewPastAFinishedCheckpoint", finished(10, 0), 60},
      {"InputGrewWithinTheLastBatch", finished(27, 0), 30},
      {"MoreLinesThanCues", finished(3, 4), 3},
      {"RangesThatDoNotTile", shifted, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_progress(c.stored);
    LogCapture::instance().clear();
    const auto cues = numbered_cues(c.cues);
    const auto result = run(cues);
    ASSERT_TRUE(result) << result.error();
    std::vector<model::SubtitleSegment> expected = cues;
    for (auto& cue : expected) cue.text = "译" + cue.text;
    EXPECT_EQ(result->cues, expected);
    EXPECT_FALSE(
        logged("INFO [Sub:Translate] Resuming from batch " + std::to_string(c.stored.last_completed_batch + 1)));
    // The batch count in this warning is that of the stored checkpoint, not of the new run: for 60
    // cues over a checkpoint made for 10 it says 1.
    EXPECT_TRUE(logged(fmt::format(
        "WARN [Sub:Translate] Stored checkpoint does not fit the {} input cues ({} batches), starting afresh", c.cues,
        c.stored.total_batches)));
    // Rounds up to whole batches: 60 cues give 84 / 25 = 3, and 10 give 34 / 25 = 1. The stale
    // checkpoint has been replaced by one of the new size.
    EXPECT_EQ(stored_progress().total_batches, (c.cues + 24) / 25);
  }
}

TEST_F(ChunkedTranslationTest, GroupGlossaryGoesIntoEveryPrompt) {
  exec(
      "INSERT INTO ai_glossary_terms (id, task_group_id, term, translation, keep_original, notes, created_at) "
      "VALUES ('t-1', 'g-1', 'Vexorant', '维克', 1, 'a note', 1)");
  exec(
      "INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) "
      "VALUES ('g-2', '/b.mp4', 'media', 'queued', 1, 1)");
  // A term of another group. The block expected below closes its array after the first term, so
  // this one would break the match if it were read too.
  exec(
      "INSERT INTO ai_glossary_terms (id, task_group_id, term, translation, keep_original, created_at) "
      "VALUES ('t-2', 'g-2', 'Other', 'x', 0, 1)");
  ASSERT_TRUE(run(numbered_cues(30)));
  // The note stays out of the prompt and the stored 1 becomes true. The block is compared as text,
  // so the order of the fields and the indentation count as well.
  const std::string block =
      "**术语表**：\n```json\n[\n  {\n    \"id\": \"t-1\",\n    \"term\": \"Vexorant\",\n"
      "    \"translation\": \"维克\",\n    \"keep_original\": true\n  }\n]\n```\n";
  for (const auto& prompt : prompts()) EXPECT_NE(prompt.find(block), std::string::npos) << prompt;
}

TEST_F(ChunkedTranslationTest, UnreadableGlossaryIsNoGlossary) {
  // With the table gone the glossary query fails. The run carries on without terms, and the
  // glossary heading is left out of the prompt altogether.
  exec("ALTER TABLE ai_glossary_terms RENAME TO ai_glossary_terms_gone");
  const auto result = run(numbered_cues(2));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(prompts().at(0).find("术语表"), std::string::npos);
}

TEST_F(ChunkedTranslationTest, SetUpFailures) {
  subtask_run::SubtaskRunContext context(app_, subtask_, cancel_, std::nullopt);
  // Called directly because run() passes the opened environment.
  const auto unopened =
      run_chunked_translation(manager(), context, kSubtask, numbered_cues(1), "zh", model_.unopened_env());
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error(), "Database not initialized");

  const auto unknown = run(numbered_cues(1), "sub-unknown");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(),
            "Failed to get group_id for subtask sub-unknown: no rows returned by a query that "
            "expected to return at least one row");
  // Both failures come before the first batch, so no model was asked in either run.
  EXPECT_EQ(model_.request_count(), 0U);
}

TEST_F(ChunkedTranslationTest, FailedSaveEndsTheRunAtOnce) {
  // The trigger watches the output column alone, so other updates of the subtask still go through.
  fail_on("no_checkpoint", "BEFORE UPDATE OF output ON ai_subtasks");
  const auto result = run(numbered_cues(30));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to save progress: ")) << result.error();
  EXPECT_NE(result.error().find("injected failure"), std::string::npos) << result.error();
  // Thirty cues make two batches, and only the first was sent: after a refused checkpoint the run
  // does not ask for a translation it could not keep. A locked database is different, as there the
  // write is tried again.
  EXPECT_EQ(model_.request_count(), 1U);
}

TEST(PreviousBatchContextTest, NearestSuccessfulBatchGivesItsLastFiveLines) {
  auto entry = [](model::BatchStatus status, std::vector<std::string> lines) {
    model::BatchResult result;
    result.status = status;
    result.translated_lines = std::move(lines);
    return result;
  };
  using S = model::BatchStatus;
  // The list mixes success, failure and pending, so that each index below has a different nearest
  // success: the batch at 0 has more than five lines, the one at 2 fewer, and the one at 4 none.
  const std::vector<model::BatchResult> results = {
      entry(S::success, {"a1", "a2", "a3", "a4", "a5", "a6", "a7"}),
      entry(S::failed, {}),
      entry(S::success, {"c1", "c2", "c3"}),
      entry(S::pending, {}),
      entry(S::success, {}),
      entry(S::pending, {}),
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(previous_batch_context(results, 0), Lines{});
  EXPECT_EQ(previous_batch_context(results, 1), (Lines{"a3", "a4", "a5", "a6", "a7"}));
  // Only the batches before the index count. The failed one at 1 is passed over, and the success
  // at 2 itself is not used.
  EXPECT_EQ(previous_batch_context(results, 2), (Lines{"a3", "a4", "a5", "a6", "a7"}));
  EXPECT_EQ(previous_batch_context(results, 3), (Lines{"c1", "c2", "c3"}));
  EXPECT_EQ(previous_batch_context(results, 4), (Lines{"c1", "c2", "c3"}));
  // The nearest success has no lines: no context, earlier ones are not looked at.
  EXPECT_EQ(previous_batch_context(results, 5), Lines{});
  // An index past the end of the six results gives no context, and nothing beyond the list is
  // read.
  EXPECT_EQ(previous_batch_context(results, 99), Lines{});
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
