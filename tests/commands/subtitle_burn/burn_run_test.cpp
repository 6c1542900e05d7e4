// The burn-in run end to end with real media: the output record, the progress the page
// sees, the input checks, the AAC retry after a failed audio copy, cancellation, the output
// folder, and the checks of the rendered file.
#include "commands/subtitle_burn/burn_run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "ffmpeg_wrapper.hpp"
#include "support/media_makers.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::sent;

// Renders small generated videos with a two-line subtitle and compares the result, the recorded
// progress, the log and the files left on disk. The fixture writes the subtitle and picks a font,
// a test adjusts options_ and calls run(), and the shared context carries progress and
// cancellation. Failure cases also look for leftovers: overlay folders in the private temporary
// folder and dot-named renders in the test folder. The last test needs no media and feeds made-up
// metadata straight to the output check.
constexpr std::string_view kSrt = "1\n00:00:00,100 --> 00:00:00,900\nHello\nthere\n";
// Compared as a whole line by logged(), so it includes the error of the failed first render after
// the last colon.
constexpr const char* kRetryWarning =
    "WARN [Sub:Burn] Audio copy burn failed, retrying AAC audio: SUBTITLE_BURN_FAILED: subtitle burn-in render failed";

class SubtitleBurnRun : public testing::BurnRunTest {
 protected:
  void SetUp() override {
    BurnRunTest::SetUp();
    subtitle_ = testing::write_file(dir() / "talk.srt", kSrt).string();
    // The default style names no font and a burn without one fails, so the tests that render rely
    // on this font being installed.
    options_.style.font_family = "DejaVu Sans";
  }

  std::expected<model::SubtitleBurnOutput, std::string> run(const std::string& video) {
    return run_subtitle_burn(options_, video, subtitle_, context());
  }

  // The names in the test folder that start with ".": renders not moved to their names.
  std::vector<std::string> hidden_files() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".")) found.push_back(name);
    }
    return found;
  }

  bool logged(std::string_view line) {
    const auto log = testing::burn_log();
    // Matches complete lines only; a line that merely contains the text does not count.
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  std::string subtitle_;
  model::BurnInOptions options_;
};

TEST_F(SubtitleBurnRun, RendersBesideTheVideoAndReportsEveryPhase) {
  const std::string video = test_support::make_video(dir() / "talk.mp4", 1.0).string();
  const auto input = probe_video_metadata(video);
  ASSERT_TRUE(input.has_value());
  testing::clear_burn_log();

  const auto output = run(video);
  ASSERT_TRUE(output.has_value()) << output.error();
  // The record carries the duration probed from the input, not that of the rendered file.
  EXPECT_EQ(*output,
            (model::SubtitleBurnOutput{(dir() / "talk.burned.mp4").string(), video, subtitle_, input->duration}));
  const auto burned = probe_video_metadata(output->output_video_path);
  ASSERT_TRUE(burned.has_value());
  EXPECT_TRUE(burned->has_video && burned->has_audio);

  EXPECT_EQ(phases(), (std::vector<std::string>{"preparing_video", "probing", "rendering", "verifying", "saving"}));
  const std::vector<double> values = progress_values();
  // Stops the test here if reports are missing, since the fixed indexes below and size() - 2 would
  // otherwise read outside the vector.
  ASSERT_GE(values.size(), 5U);
  // The expected values are floats widened to double: 0.02f becomes about 0.01999999955, which is
  // not equal to the double 0.02. The final 1.0 is exact in both types and needs no conversion.
  EXPECT_EQ(values[0], sent(0.02f));
  EXPECT_EQ(values[1], sent(0.05f));
  EXPECT_EQ(values[2], sent(0.12f));
  // Counted from the end because the number of reports during rendering is not fixed.
  EXPECT_EQ(values[values.size() - 2], sent(0.95f));
  EXPECT_EQ(values.back(), 1.0);
  const auto events = progress_events();
  EXPECT_EQ(events.front().at("phase_label"), "phases.preparingVideo");
  EXPECT_EQ(events.front().at("message"), "Preparing video...");
  EXPECT_EQ(events.back().at("phase_label"), "phases.saving");
  EXPECT_EQ(events.back().at("message"), "Subtitle burn-in completed.");
  EXPECT_EQ(events[1].at("message"), "Probing video metadata...");
  EXPECT_EQ(events[events.size() - 2].at("message"), "Verifying output video...");
  EXPECT_EQ(overlay_folders_left(), 0U);
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});

  // A second run of the same video takes the next free name.
  const auto again = run(video);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->output_video_path, (dir() / "talk.burned(1).mp4").string());
}

TEST_F(SubtitleBurnRun, InputsAreCheckedBeforeAnythingIsReported) {
  // A folder with a video's name shows that existing is not enough: the path must be a file. The
  // last case does the same for the subtitle by passing the test folder itself.
  std::filesystem::create_directory(dir() / "folder.mp4");
  const std::string video = test_support::make_video(dir() / "talk.mp4", 0.2, "").string();
  struct Case {
    std::string video;
    std::string subtitle;
    const char* error;
  };
  const Case cases[] = {
      {(dir() / "folder.mp4").string(), subtitle_, "Subtitle burn-in failed: video file is unavailable"},
      {(dir() / "missing.mp4").string(), subtitle_, "Subtitle burn-in failed: video file is unavailable"},
      {video, (dir() / "missing.srt").string(), "Subtitle burn-in failed: subtitle file is unavailable"},
      {video, dir().string(), "Subtitle burn-in failed: subtitle file is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(run_subtitle_burn(options_, c.video, c.subtitle, context()), std::unexpected(std::string(c.error)));
  }
  // Even the first report, 0.02, must come after the path checks, so four rejected runs leave no
  // event behind.
  EXPECT_TRUE(progress_events().empty());
}

TEST_F(SubtitleBurnRun, AnInputWithoutVideoFailsAfterTheProbeAndCreatesNoFolder) {
  // The file exists and can be read but holds only a sine tone, so it passes the path checks and
  // is turned down by the probe.
  test_support::make_media({"-f", "lavfi", "-i", "sine=duration=0.3", (dir() / "tone.m4a").string()});
  options_.output_dir = (dir() / "out").string();
  EXPECT_EQ(run((dir() / "tone.m4a").string()),
            std::unexpected(std::string("Subtitle burn-in failed: input has no video stream")));
  EXPECT_EQ(progress_values(), (std::vector<double>{sent(0.02f), sent(0.05f)}));
  // The output folder is made only after the video stream check; creating it earlier would leave
  // an empty folder behind a rejected input.
  EXPECT_FALSE(std::filesystem::exists(dir() / "out"));
}

TEST_F(SubtitleBurnRun, OutputFolderIsCreatedWithItsParentsOrFails) {
  const std::string video = test_support::make_video(dir() / "talk.mp4", 0.4).string();
  // The blanks around the path must be trimmed, and both "out" and "deeper" are missing, so the
  // run has to create two levels.
  options_.output_dir = "  " + (dir() / "out" / "deeper").string() + " ";
  options_.container = model::BurnInContainer::mkv;
  const auto output = run(video);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->output_video_path, (dir() / "out" / "deeper" / "talk.burned.mkv").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(output->output_video_path));

  // SetUp wrote talk.srt as a regular file, so no folder can be created beneath it.
  options_.output_dir = (dir() / "talk.srt" / "inside").string();
  EXPECT_EQ(run(video), std::unexpected(std::string("Subtitle burn-in failed: output folder is unavailable")));
  EXPECT_EQ(overlay_folders_left(), 0U);
}

// Relies on the default options, which copy the audio and write mp4.
TEST_F(SubtitleBurnRun, AFailedAudioCopyIsRenderedOnceMoreWithAac) {
  // mp4 cannot carry PCM audio, so copying it fails and the AAC render succeeds.
  const std::string video = test_support::make_video(dir() / "talk.mkv", 1.0, "pcm_s16le").string();
  testing::clear_burn_log();
  const auto output = run(video);
  ASSERT_TRUE(output.has_value()) << output.error();
  // A successful result alone would not show which render produced it; the warning proves that the
  // copy was tried first.
  EXPECT_TRUE(logged(kRetryWarning));
  const auto burned = probe_video_metadata(output->output_video_path);
  ASSERT_TRUE(burned.has_value());
  EXPECT_TRUE(burned->has_audio);
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST_F(SubtitleBurnRun, FailedRendersAreRetriedOnlyAfterACopiedAudioTrack) {
  struct Case {
    const char* name;
    std::string audio_codec;
    model::BurnInAudioMode mode;
    bool retried;
  };
  // The first case fails twice, once with copied audio and once with AAC, and still reports the
  // plain render error. The second already used AAC, and the third has no audio track to convert,
  // so another render could not help either.
  const Case cases[] = {
      {"CopiedAudio", "aac", model::BurnInAudioMode::copy, true},
      {"AacAudio", "aac", model::BurnInAudioMode::aac, false},
      {"NoAudio", "", model::BurnInAudioMode::copy, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The encoders refuse an odd size in 4:2:0, so every render fails.
    const std::string video =
        test_support::make_video(dir() / (std::string(c.name) + ".mp4"), 0.3, c.audio_codec, "65x49").string();
    options_.audio_mode = c.mode;
    // Cleared for each case, because the warning logged by CopiedAudio would otherwise make the
    // two later cases look retried.
    testing::clear_burn_log();
    EXPECT_EQ(run(video), std::unexpected(std::string("SUBTITLE_BURN_FAILED: subtitle burn-in render failed")));
    EXPECT_EQ(logged(kRetryWarning), c.retried);
    EXPECT_EQ(overlay_folders_left(), 0U);
    EXPECT_FALSE(std::filesystem::exists(dir() / (std::string(c.name) + ".burned.mp4")));
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  }
}

// Through a stand-in ffmpeg: the AAC render asks for its encoders as the first did, though
// the first listing succeeded, and a render that ends well having written nothing is told
// as such.
TEST_F(SubtitleBurnRun, TheAacRenderListsItsEncodersAnewAndANonRenderIsTold) {
  testing::FfmpegWrapper ffmpeg(dir());
  // Passed as the run's last argument so that it uses the wrapper, which counts calls by their
  // arguments.
  const auto locate = [path = ffmpeg.path().string()] { return std::expected<std::string, std::string>(path); };
  // mp4 cannot carry PCM audio, so copying it fails and the AAC render succeeds.
  const std::string pcm = test_support::make_video(dir() / "talk.mkv", 0.4, "pcm_s16le").string();
  ffmpeg.write({});
  testing::clear_burn_log();
  const auto output = run_subtitle_burn(options_, pcm, subtitle_, context(), locate);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(logged(kRetryWarning));
  // One listing for the copy render and one for the AAC render; a listing remembered from the
  // first would give 1.
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 2U);

  const std::string video = test_support::make_video(dir() / "quiet.mp4", 0.4).string();
  // The wrapper now ends without an output file, so the error must speak of the missing video
  // instead of a failed render.
  ffmpeg.write({.renders_nothing = true});
  EXPECT_EQ(run_subtitle_burn(options_, video, subtitle_, context(), locate),
            std::unexpected(std::string("Subtitle burn-in failed: output video was not created")));
  EXPECT_FALSE(std::filesystem::exists(dir() / "quiet.burned.mp4"));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST_F(SubtitleBurnRun, ACancelledRenderIsNotRetried) {
  const std::string video = test_support::make_video(dir() / "talk.mp4", 1.0).string();
  // The signal is sent before the run starts, so the outcome does not depend on timing.
  cancel();
  testing::clear_burn_log();
  EXPECT_EQ(run(video), std::unexpected(std::string("Subtitle burn-in was cancelled")));
  const auto log = testing::burn_log();
  // Searches for part of the warning rather than kRetryWarning, so a retry is noticed whatever
  // error text follows it.
  EXPECT_FALSE(
      std::any_of(log.begin(), log.end(), [](const auto& line) { return line.find("retrying AAC") != line.npos; }));
  EXPECT_FALSE(std::filesystem::exists(dir() / "talk.burned.mp4"));
  EXPECT_EQ(hidden_files(), std::vector<std::string>{});
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST(CheckBurnedOutput, VideoAudioAndDuration) {
  // Audio comes before video in the parameters, and video defaults to true, so only the case about
  // a lost video stream passes a third argument.
  auto metadata = [](std::optional<double> duration, bool audio, bool video = true) {
    VideoMetadata m;
    m.duration = duration;
    m.has_audio = audio;
    m.has_video = video;
    return m;
  };
  struct Case {
    VideoMetadata input;
    VideoMetadata output;
    std::expected<void, std::string> outcome;
  };
  // For an input of 100.0 seconds an output of 90.0 passes and 89.9 is too short. An unknown
  // duration on either side skips that comparison. Missing audio is an error only if the input had
  // some, while missing video fails even at full length. An empty outcome stands for success.
  const Case cases[] = {
      {metadata(100.0, true), metadata(90.0, true), {}},
      {metadata(100.0, true), metadata(89.9, true),
       std::unexpected(std::string("Subtitle burn-in failed: output duration is too short"))},
      {metadata(100.0, true), metadata(std::nullopt, true), {}},
      {metadata(std::nullopt, false), metadata(1.0, false), {}},
      {metadata(100.0, false), metadata(100.0, true, false),
       std::unexpected(std::string("Subtitle burn-in failed: output has no video stream"))},
      {metadata(100.0, true), metadata(100.0, false),
       std::unexpected(std::string("Subtitle burn-in failed: output has no audio stream"))},
  };
  for (const Case& c : cases) EXPECT_EQ(check_burned_output(c.input, c.output), c.outcome);
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
