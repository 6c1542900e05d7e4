// The transcript subtask from a real subtitle file to its output files, on a real
// database against the loopback Gemini fake: the names, the text copy, the language from
// the options, progress, and early and work failures.
#include "commands/video_transcript/transcript_subtask.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/subtitle_subtask_fixture.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "commands/video_transcript/log_target.hpp"
#include "commands/video_transcript/transcript_prompt.hpp"
#include "support/file_text.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::video_transcript {
namespace {

namespace fs = std::filesystem;
using ai_subtitles::testing::GeminiModelFixture;
using subtask_run::ArmFailure;

// Runs the transcript subtask on subtitle files written into the fixture's folder and checks what
// comes out: the returned path, the files, the prompt that was sent, the progress events and the
// log. The Gemini fake answers from replies scripted per model, so a test that needs another
// outcome scripts it before calling run(). Failures carry a flag that separates those found while
// reading the input from those of the generation itself. The tests share kSubtaskCues, whose
// joined text is also the default reply.
constexpr const char* kSubtaskModel = "gemini-3.1-flash-lite";
// Both cues end within the first hour, so they make one chunk and the whole text travels in one
// prompt.
const std::vector<model::SubtitleSegment> kSubtaskCues = {{0.0, 1.5, "Most people can't"},
                                                          {1.5, 3.0, "take the lift."}};

class TranscriptSubtaskTest : public ai_subtitles::testing::SubtitleSubtaskTest {
 protected:
  TranscriptSubtaskTest()
      : SubtitleSubtaskTest("sub-m", model::SubTaskType::transcript, "transcript", std::string(log_target)) {}
  // The base set-up comes first, then the default reply is scripted. Events are cleared last, so
  // that those a test reads come from its own run and not from the set-up.
  void SetUp() override {
    SubtitleSubtaskTest::SetUp();
    model_.gemini().script(kSubtaskModel, {GeminiModelFixture::answer("Most people can't take the lift.")});
    clear_events();
  }

  // Each call builds a new run context, so a test can run the subtask twice. The context and the
  // subtask both refer to the same app_, and model_.env() directs the model calls to the fake.
  subtask_run::ArmResult run(const model::SubTask& s) {
    subtask_run::SubtaskRunContext context(app_, s, cancel_, std::nullopt);
    return run_transcript_subtask(app_, s, context, model_.env());
  }
  // The first value differs from kSubtaskModel on purpose of the check: tests that use these
  // options still expect the reply scripted for kSubtaskModel.
  static model::TranscriptOptions options(std::optional<std::string> language, std::vector<std::string> formats) {
    return model::TranscriptOptions{"gemini-2.5-flash", std::move(formats), {}, std::move(language)};
  }
  // Reads the text of the first request only. at(0) throws when nothing was sent, so a run that
  // never reached the model fails the test here.
  std::string sent_prompt() {
    return nlohmann::json::parse(model_.gemini().requests().at(0).body)["contents"][0]["parts"][0]["text"];
  }
};

// The ".origin" part of the input name is dropped, so "clip.origin.srt" gives
// "clip.transcript.md". The "txt" format adds a copy beside the Markdown file, which stays the
// returned path.
TEST_F(TranscriptSubtaskTest, WritesMarkdownAndTheTextCopy) {
  const fs::path input = write("clip.origin.srt", subtitles::segments_to_srt(kSubtaskCues));
  const auto result = run(subtask(input, options("zh-CN", {"txt"})));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, folder_ / "clip.transcript.md");
  EXPECT_EQ(test_support::file_text(folder_ / "clip.transcript.md"), "Most people can't take the lift.");
  EXPECT_EQ(test_support::file_text(folder_ / "clip.transcript.txt"), "Most people can't take the lift.");
  EXPECT_EQ(sent_prompt(), build_transcript_prompt(kSubtaskCues, "zh-CN"));
  EXPECT_TRUE(logged("INFO [Transcript] Starting transcript generation"));

  // Each progress event becomes one line of phase, message, label and progress. Comparing the
  // whole list then fixes the number and the order of the events as well as their contents.
  std::vector<std::string> steps;
  for (const auto& event : events()) {
    if (event.name != "ai-subtask:progress") continue;
    steps.push_back(event.payload["phase"].get<std::string>() + " " + event.payload["message"].get<std::string>() +
                    " " + event.payload["phase_label"].get<std::string>() + " " + event.payload["progress"].dump());
  }
  // The progress values are floats widened to double, so 0.3F is printed as 0.30000001192092896.
  // The expected text goes through the same widening, as a plain 0.3 would print "0.3" and not
  // match.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "generating Generating transcript... phases.generating " +
                           nlohmann::json(static_cast<double>(0.3F)).dump(),
                       "generating LLM generating transcript... phases.generating " +
                           nlohmann::json(static_cast<double>(0.5F)).dump(),
                       "saving Saving transcript... phases.saving " + nlohmann::json(static_cast<double>(0.9F)).dump(),
                   }));
}

// Without options the source language is kept, no text copy is made and the starting line is not
// logged. The input is WebVTT here, and its cues must give the same prompt as SubRip ones.
TEST_F(TranscriptSubtaskTest, DefaultsWithoutOptions) {
  const fs::path input = write("talk.vtt", subtitles::segments_to_vtt(kSubtaskCues));
  const auto result = run(subtask(input, std::nullopt));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, folder_ / "talk.transcript.md");
  EXPECT_FALSE(fs::exists(folder_ / "talk.transcript.txt"));
  EXPECT_EQ(sent_prompt(), build_transcript_prompt(kSubtaskCues, "auto"));
  EXPECT_FALSE(logged("INFO [Transcript] Starting transcript generation"));
}

TEST_F(TranscriptSubtaskTest, OptionsWithoutLanguageKeepTheSource) {
  const fs::path input = write("talk.srt", subtitles::segments_to_srt(kSubtaskCues));
  // Markdown is written whatever the formats say.
  const auto result = run(subtask(input, options(std::nullopt, {"docx"})));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_TRUE(fs::exists(folder_ / "talk.transcript.md"));
  EXPECT_EQ(sent_prompt(), build_transcript_prompt(kSubtaskCues, "auto"));
}

// Numbered names are tried up to 1000, and after that the current time takes the place of the
// number. The expected name uses the fixture's now(), so the subtask has to read the same clock.
TEST_F(TranscriptSubtaskTest, TakenNamesFallBackToTheTime) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kSubtaskCues));
  // The files are empty because a name counts as taken by its existence, whatever the file holds.
  write("clip.transcript.md", "");
  for (int n = 1; n <= 1000; ++n) write("clip(" + std::to_string(n) + ").transcript.md", "");
  const auto result = run(subtask(input, std::nullopt));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, folder_ / ("clip(" + std::to_string(now()) + ").transcript.md"));

  // Freeing one number shows that the search runs again from the start on each call: "clip(7)" is
  // found before the time is used.
  fs::remove(folder_ / "clip(7).transcript.md");
  const auto second = run(subtask(input, std::nullopt));
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(*second, folder_ / "clip(7).transcript.md");
}

// Both inputs fail before generation starts, so the second member of ArmFailure, the early flag,
// is true. The message for a missing file includes the system's error text.
TEST_F(TranscriptSubtaskTest, EarlyFailures) {
  write("empty.srt", "");
  const struct {
    const char* input;
    std::string error;
  } cases[] = {
      {"missing.srt", "Failed to read subtitle file: No such file or directory"},
      {"empty.srt", "Subtitle file is empty"},
  };
  for (const auto& c : cases) {
    const auto result = run(subtask(folder_ / c.input, std::nullopt));
    ASSERT_FALSE(result) << c.input;
    EXPECT_EQ(result.error(), (ArmFailure{c.error, true})) << c.input;
  }
  // Checked after the loop, so it covers both cases: an unreadable or empty input costs no model
  // request.
  EXPECT_EQ(model_.request_count(), 0U);
}

// Covers two kinds of trouble after the input was read. When all models fail the subtask fails,
// but when just the text copy cannot be written the subtask still succeeds and logs a warning.
TEST_F(TranscriptSubtaskTest, FailuresOfTheWork) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kSubtaskCues));
  // All three models must be scripted to fail, since a single good reply further down the list
  // would rescue the chunk.
  model_.gemini().script(kSubtaskModel, {GeminiModelFixture::bad_request()});
  model_.gemini().script("gemini-3.5-flash", {GeminiModelFixture::bad_request()});
  model_.gemini().script("gemini-2.5-flash", {GeminiModelFixture::bad_request()});
  const auto failed = run(subtask(input, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().early);
  // Only the start of the message is compared; the details for each model follow the line break.
  // "1/1" comes from the cues ending at 3.0 seconds, well inside one hour.
  EXPECT_TRUE(
      failed.error().message.starts_with("Transcript generation failed: Chunk 1/1 failed after trying all 3 models:\n"))
      << failed.error().message;
  EXPECT_FALSE(fs::exists(folder_ / "clip.transcript.md"));

  model_.gemini().script(kSubtaskModel, {GeminiModelFixture::answer("Fine.")});
  // A directory in the place of the text file makes writing it fail, while the Markdown path stays
  // free.
  fs::create_directory(folder_ / "clip.transcript.txt");
  const auto side = run(subtask(input, options(std::nullopt, {"markdown", "txt"})));
  ASSERT_TRUE(side) << side.error().message;
  EXPECT_EQ(test_support::file_text(folder_ / "clip.transcript.md"), "Fine.");
  EXPECT_TRUE(logged("WARN Failed to save transcript TXT: Is a directory"));
}

// Emptying the preferences table removes the stored key. The input is still read first, so the
// failure is reported as one of the work, with the early flag false.
TEST_F(TranscriptSubtaskTest, NoStoredKey) {
  const fs::path input = write("clip.srt", subtitles::segments_to_srt(kSubtaskCues));
  exec("DELETE FROM preferences");
  const auto failed = run(subtask(input, std::nullopt));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ArmFailure{"Transcript generation failed: Gemini API key not configured", false}));
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
