// The translate subtask from a real subtitle file to its output files, on a real
// database against the loopback Gemini fake: names, formats, progress, and which failures
// come before the work (early) and which from it.
#include "commands/ai_subtitles/translation/translate_subtask.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/subtitle_subtask_fixture.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "json/io.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using testing::GeminiModelFixture;

// Two cues fit in one batch, which is why the expected progress and failure texts count a single
// one. The translated list keeps the same times, so the expected files differ from the input in
// their text alone.
const std::vector<model::SubtitleSegment> kCues = {{0.0, 1.5, "Hello"}, {1.5, 3.0, "world"}};
const std::vector<model::SubtitleSegment> kTranslatedCues = {{0.0, 1.5, "你好"}, {1.5, 3.0, "世界"}};

// Each test writes a subtitle file into the fixture's folder, builds a subtask for it, passes it
// to run() and then checks the returned path or error, the files on disk and, where it matters,
// the recorded events and log lines. The model's answers come from scripts set on model_, so a
// test that needs another answer scripts it before calling run().
class TranslateSubtaskTest : public testing::SubtitleSubtaskTest {
 protected:
  TranslateSubtaskTest()
      : SubtitleSubtaskTest("sub-t", model::SubTaskType::translate, "translate", std::string(log_target)) {}
  void SetUp() override {
    SubtitleSubtaskTest::SetUp();
    // Both models get the same good answer, so a test that is not about failures need not know
    // which of them is asked.
    for (const char* model : {"gemini-2.5-flash-lite", "gemini-2.5-flash"}) {
      model_.gemini().script(model, {GeminiModelFixture::answer(json::write_text(kTranslatedCues))});
    }
    // Whatever was recorded during set-up is dropped, because the first test compares the whole
    // list of progress steps and must see those of its own run alone.
    clear_events();
  }

  // The context is built anew for each call, so one test can run several subtasks in a row, as
  // EarlyFailures does.
  subtask_run::ArmResult run(const model::SubTask& s) {
    subtask_run::SubtaskRunContext context(app_, s, cancel_, std::nullopt);
    return run_translate_subtask(app_, s, context, model_.env());
  }
  // The model is the same for all callers; only the language, which becomes part of the output
  // name, and the formats vary.
  static model::TranslateOptions options(std::string language, std::vector<std::string> formats) {
    return model::TranslateOptions{"gemini-2.5-flash", std::move(language), std::move(formats)};
  }
};

// The "origin" part of the input name is replaced by the language: clip.origin.srt gives
// clip.de.srt and clip.de.vtt. The path handed back is that of the SRT, even when a VTT is written
// as well.
TEST_F(TranslateSubtaskTest, WritesTheSrtAndTheRequestedVtt) {
  const fs::path input = write("clip.origin.srt", subtitles::segments_to_srt(kCues));
  const auto result = run(subtask(input, options("de", {"srt", "vtt"})));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, folder_ / "clip.de.srt");
  EXPECT_EQ(test_support::file_text(folder_ / "clip.de.srt"), subtitles::segments_to_srt(kTranslatedCues));
  EXPECT_EQ(test_support::file_text(folder_ / "clip.de.vtt"), subtitles::segments_to_vtt(kTranslatedCues));
  EXPECT_TRUE(logged("INFO [Sub:Translate] Starting subtitle translation"));

  std::vector<std::string> steps;
  for (const auto& event : events()) {
    // Events of other names may come in between; the test fixes the order of the progress events
    // only.
    if (event.name != "ai-subtask:progress") continue;
    // Phase, message and label are joined into one string per event, so a single comparison checks
    // wording, pairing and order.
    steps.push_back(event.payload["phase"].get<std::string>() + " " + event.payload["message"].get<std::string>() +
                    " " + event.payload["phase_label"].get<std::string>());
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"translating Translating subtitles... phases.translating",
                                             "translating LLM translating subtitles... phases.translating",
                                             "translating Translating subtitles (1/1) phases.translating",
                                             "saving Saving translation results... phases.saving"}));
}

// With options of another kind the run still succeeds: it warns, translates to "en" and writes an
// SRT without a VTT.
TEST_F(TranslateSubtaskTest, DefaultsWithoutOptionsAndFreeNames) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kCues));
  // This occupies the name the run would choose first. The number goes after the stem and before
  // the language, so clip.en.srt becomes clip(1).en.srt, and the existing file keeps its text.
  write("clip.en.srt", "taken");
  // A transcript's options are no translate options.
  const auto result = run(subtask(input, model::TranscriptOptions{}));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, folder_ / "clip(1).en.srt");
  EXPECT_EQ(test_support::file_text(folder_ / "clip.en.srt"), "taken");
  EXPECT_FALSE(fs::exists(folder_ / "clip(1).en.vtt"));
  EXPECT_TRUE(logged("WARN [Sub:Translate] No translate options found, using defaults"));
}

TEST_F(TranslateSubtaskTest, WebVttInputAndTheGroupsOutputFolder) {
  // The doubled braces are fmt's escape for single ones, so the stored metadata is a plain JSON
  // object. The path is inserted unescaped into both JSON and SQL, so it must contain no quote or
  // backslash.
  exec(fmt::format("UPDATE ai_task_groups SET metadata = '{{\"output_dir\":\"{}\"}}' WHERE id = 'g-1'",
                   (dir_.path() / "out" / "nested").string()));
  const fs::path input = write("talk.vtt", subtitles::segments_to_vtt(kCues));
  const auto result = run(subtask(input, options("ja", {"srt"})));
  ASSERT_TRUE(result) << result.error().message;
  // The group's folder wins over the folder of the input, and this test does not create it
  // beforehand. The result is an SRT although the input was WebVTT.
  EXPECT_EQ(*result, dir_.path() / "out" / "nested" / "talk.ja.srt");
  EXPECT_EQ(test_support::file_text(*result), subtitles::segments_to_srt(kTranslatedCues));
}

TEST_F(TranslateSubtaskTest, EarlyFailures) {
  write("empty.srt", "no cues here\n");
  // The byte E9 opens a three-byte sequence in UTF-8, but a newline follows it, so the text is
  // invalid although its cue is well formed.
  write("latin1.srt", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xe9\n");
  const fs::path good = write("good.srt", subtitles::segments_to_srt(kCues));
  // The first three cases carry no options, so it is the file that stops them; the last one has a
  // good file and fails on its language.
  const struct {
    const char* name;
    model::SubTask subtask;
    std::string error;
  } cases[] = {
      {"Missing", subtask(folder_ / "missing.srt", std::nullopt),
       "Failed to read subtitle file: No such file or directory"},
      {"NotUtf8", subtask(folder_ / "latin1.srt", std::nullopt),
       "Failed to read subtitle file: stream did not contain valid UTF-8"},
      {"NoCue", subtask(folder_ / "empty.srt", std::nullopt), "Subtitle file is empty"},
      {"LanguageWithSeparator", subtask(good, options("../../escape", {"srt"})),
       "Invalid target language: ../../escape"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.subtask);
    ASSERT_FALSE(result) << c.name;
    // Comparing the whole ArmFailure checks the early flag together with the message.
    EXPECT_EQ(result.error(), (subtask_run::ArmFailure{c.error, true})) << c.name;
  }
  // 300 letters pass the separator test, but the name would not fit in a file name: no
  // batch is paid for before the save would fail.
  const auto too_long = run(subtask(good, options(std::string(300, 'x'), {"srt"})));
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(too_long.error().early);
  EXPECT_TRUE(too_long.error().message.starts_with("Output file name is too long (")) << too_long.error().message;
  model::SubTask unresolved = subtask(good, std::nullopt);
  // A subtask whose input was never filled in fails with its own message, not with that of a file
  // that cannot be read.
  unresolved.input.reset();
  EXPECT_EQ(run(unresolved).error(), (subtask_run::ArmFailure{"Failed to get input subtitle file path", true}));
  // The count covers all the runs above: an early failure has to come before the first request to
  // the model.
  EXPECT_EQ(model_.request_count(), 0U);
  EXPECT_FALSE(fs::exists(dir_.path() / "escape.srt"));
}

TEST_F(TranslateSubtaskTest, FailuresOfTheWork) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kCues));
  // These scripts must take the place of the answers from SetUp, and for both models, or a good
  // answer could still turn the run into a success.
  for (const char* model : {"gemini-2.5-flash-lite", "gemini-2.5-flash"}) {
    model_.gemini().script(model, {GeminiModelFixture::bad_request()});
  }
  const auto failed = run(subtask(input, options("fr", {"srt"})));
  ASSERT_FALSE(failed);
  // The early flag is false here because the model had already been asked.
  EXPECT_EQ(failed.error(),
            (subtask_run::ArmFailure{"Subtitle translation failed: All 1 batches failed. First error: " +
                                         std::string(GeminiModelFixture::kBadRequestText),
                                     false}));
  // When no batch succeeds nothing is saved, unlike the partial failure in the next test.
  EXPECT_FALSE(fs::exists(folder_ / "clip.fr.srt"));
}

// A batch that fails keeps its cues in the source language in the saved files, and the
// run fails, naming those cues: a partial translation is not reported as a full one.
TEST_F(TranslateSubtaskTest, AFailedBatchIsSavedUntranslatedAndFailsTheRun) {
  std::vector<model::SubtitleSegment> cues;
  // Thirty cues make two batches, 25 and 5, so one can succeed while the other fails. The numbered
  // texts show in the saved file which cue ended up where.
  for (int i = 0; i < 30; ++i) cues.push_back({1.0 * i, 1.0 * i + 0.5, "line " + std::to_string(i)});
  std::vector<model::SubtitleSegment> first = {cues.begin(), cues.begin() + 25};
  for (auto& cue : first) cue.text = "译" + cue.text;
  // The answers are handed out in order: the first batch gets its translation and the second the
  // refusal.
  model_.gemini().script("gemini-2.5-flash-lite",
                         {GeminiModelFixture::answer(json::write_text(first)), GeminiModelFixture::bad_request()});
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(cues));

  const auto result = run(subtask(input, options("zh", {"srt", "vtt"})));
  ASSERT_FALSE(result);
  // Cues are counted from 1 in the message, so indexes 25 to 29 read as 26-30. The files exist by
  // now, yet the result is an error and carries no path; the message names the SRT instead.
  EXPECT_EQ(result.error(),
            (subtask_run::ArmFailure{"Subtitle translation failed: 1 of 2 batches could not be translated (cues "
                                     "26-30); clip.zh.srt was saved with their source text. First error: " +
                                         std::string(GeminiModelFixture::kBadRequestText),
                                     false}));
  // The five source cues follow the 25 translated ones at their own times, so the saved files
  // still cover the whole clip.
  std::vector<model::SubtitleSegment> saved = first;
  saved.insert(saved.end(), cues.begin() + 25, cues.end());
  EXPECT_EQ(test_support::file_text(folder_ / "clip.zh.srt"), subtitles::segments_to_srt(saved));
  EXPECT_EQ(test_support::file_text(folder_ / "clip.zh.vtt"), subtitles::segments_to_vtt(saved));
}

TEST_F(TranslateSubtaskTest, SideFileFailureIsOnlyLogged) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kCues));
  // A directory under the VTT's name makes writing that file fail. It does not push the run to
  // another name: the SRT is still clip.pt.srt and not clip(1).pt.srt.
  fs::create_directory(folder_ / "clip.pt.vtt");
  // Only "vtt" is requested, yet the SRT is written too. It is the main result, so the run
  // succeeds with it and the lost VTT leaves just a warning.
  const auto result = run(subtask(input, options("pt", {"vtt"})));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(test_support::file_text(folder_ / "clip.pt.srt"), subtitles::segments_to_srt(kTranslatedCues));
  EXPECT_TRUE(logged("WARN Failed to save translated VTT: Is a directory"));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
