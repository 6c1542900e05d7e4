// The ffmpeg render: progress lines, the stderr tail, the arguments of one attempt, the
// encoder candidates, and real renders in which this machine's listed hardware encoders
// with device nodes fail before the software encoder runs.
#include "commands/subtitle_burn/burn_render.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "commands/subtitle_burn/encoder_device_failure.hpp"
#include "commands/subtitle_burn/video_probe.hpp"
#include "media/media_tool_paths.hpp"
#include "runtime/process.hpp"
#include "support/child_processes.hpp"
#include "support/eventually.hpp"
#include "support/media_makers.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using model::BurnInContainer;
using model::BurnInVideoCodec;

TEST(ParseFfmpegProgressLine, MicrosecondKeysAndClockTime) {
  struct Case {
    const char* line;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"out_time_us=1500000", 1.5},      {"out_time_ms=2000000", 2.0},   {"out_time_us=-5e5", -0.5},
      {"out_time_us=N/A", std::nullopt}, {"out_time_us=", std::nullopt}, {"out_time=00:00:01.250000", 1.25},
      {"out_time=N/A", std::nullopt},    {"frame=12", std::nullopt},     {"progress=continue", std::nullopt},
      {" out_time_us=1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ffmpeg_progress_line(c.line), c.seconds) << c.line;
}

TEST(StderrTail, KeepsTheLastTwentyLines) {
  StderrTail tail;
  EXPECT_EQ(tail.text(), "");
  std::string expected;
  for (int line = 1; line <= 25; ++line) {
    tail.add("line " + std::to_string(line));
    if (line >= 6) expected += (line > 6 ? "\n" : "") + ("line " + std::to_string(line));
  }
  EXPECT_EQ(tail.text(), expected);
}

TEST(BuildRenderArgs, AudioAndContainerOptions) {
  VideoMetadata video;
  video.frame_rate = 25;
  video.width = 64;
  video.height = 48;
  model::BurnInOptions options;
  const std::string input = media::media_tool_path_argument("in.mp4");
  const std::string output = media::media_tool_path_argument("out dir/out.mp4");
  EXPECT_TRUE(input.starts_with("file:/") && input.ends_with("/in.mp4"));
  EXPECT_EQ(build_render_args("in.mp4", "out dir/out.mp4", "F", BurnEncoderFamily::Software, options, video, true),
            (std::vector<std::string>{"-y",      "-hide_banner", "-nostdin",   "-i",    input,       "-map",
                                      "0:v:0",   "-map",         "0:a?",       "-vf",   "F",         "-c:v",
                                      "libx264", "-preset",      "veryfast",   "-crf",  "23",        "-profile:v",
                                      "high",    "-g",           "12",         "-bf",   "2",         "-pix_fmt",
                                      "yuv420p", "-level",       "4.1",        "-refs", "4",         "-c:a",
                                      "copy",    "-movflags",    "+faststart", output,  "-progress", "pipe:1"}));

  struct Case {
    BurnInContainer container;
    BurnInVideoCodec codec;
    const char* bitrate;
    bool copy_audio;
    std::vector<std::string> tail;  // from "-c:a" to the output
  };
  const Case cases[] = {
      {BurnInContainer::mkv, BurnInVideoCodec::h265, "", true, {"-c:a", "copy"}},
      {BurnInContainer::mov,
       BurnInVideoCodec::h265,
       "256k",
       false,
       {"-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart", "-tag:v", "hvc1"}},
      {BurnInContainer::mp4,
       BurnInVideoCodec::h264,
       "128k",
       false,
       {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}},
      {BurnInContainer::mkv, BurnInVideoCodec::h264, "320k", false, {"-c:a", "aac", "-b:a", "192k"}},
      {BurnInContainer::mkv, BurnInVideoCodec::h264, "128K", false, {"-c:a", "aac", "-b:a", "192k"}},
      {BurnInContainer::mkv, BurnInVideoCodec::h264, "", false, {"-c:a", "aac", "-b:a", "192k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bitrate);
    options.container = c.container;
    options.video_codec = c.codec;
    options.audio_bitrate = c.bitrate;
    const auto args =
        build_render_args("in.mp4", "out.mkv", "F", BurnEncoderFamily::Nvenc, options, video, c.copy_audio);
    const auto audio = std::find(args.begin(), args.end(), "-c:a");
    ASSERT_NE(audio, args.end());
    EXPECT_EQ(std::vector<std::string>(audio, args.end() - 3), c.tail);
    EXPECT_EQ(*(args.end() - 2), "-progress");
  }
}

TEST(BurnEncoderCandidates, ListedHardwareFamiliesThenSoftware) {
  using F = BurnEncoderFamily;
  const std::string listing = " V....D h264_nvenc   NVIDIA\n V....D h264_amf  AMD\n";
  EXPECT_EQ(burn_encoder_candidates(listing, BurnInVideoCodec::h264), (std::vector<F>{F::Nvenc, F::Amf, F::Software}));
  EXPECT_EQ(burn_encoder_candidates(listing, BurnInVideoCodec::h265), std::vector<F>{F::Software});
  EXPECT_EQ(burn_encoder_candidates("hevc_qsv hevc_amfx hevc_nvenc", BurnInVideoCodec::h265),
            (std::vector<F>{F::Nvenc, F::Qsv, F::Amf, F::Software}));
  EXPECT_EQ(burn_encoder_candidates("h264_videotoolbox H264_QSV", BurnInVideoCodec::h264), std::vector<F>{F::Software});
  EXPECT_EQ(burn_encoder_candidates("", BurnInVideoCodec::h264), std::vector<F>{F::Software});
}

// This ffmpeg's own encoder listing, as the render reads it.
std::string encoders_listing() {
  auto ffmpeg = utils::get_ffmpeg_path();
  EXPECT_TRUE(ffmpeg.has_value());
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, {"-hide_banner", "-encoders"}, std::nullopt});
  EXPECT_TRUE(run.has_value());
  return run ? run->stdout_text + "\n" + run->stderr_text : std::string();
}

class RenderBurnedVideo : public testing::BurnRunTest {
 protected:
  // A probed input video and an overlay for a one-cue SRT in the DejaVu Sans font.
  void prepare(std::string_view size = "64x48") {
    video_path_ = test_support::make_video(dir() / "talk.mp4", 1.0, "aac", size).string();
    auto probed = probe_video_metadata(video_path_);
    ASSERT_TRUE(probed.has_value()) << probed.error();
    video_ = *probed;
    const auto subtitle = testing::write_file(dir() / "talk.srt", "1\n00:00:00,000 --> 00:00:00,900\nHello\n");
    options_.style.font_family = "DejaVu Sans";
    auto overlay = prepare_burn_overlay(subtitle.string(), options_, video_.width, video_.height);
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    overlay_.emplace(std::move(*overlay));
    output_path_ = (dir() / "talk.burned.mp4").string();
    candidates_ = burn_encoder_candidates(encoders_listing(), options_.video_codec);
    // A hardware encoder is attempted only where this machine has its device nodes.
    std::erase_if(candidates_, [](BurnEncoderFamily family) { return !has_device_nodes(family, "/dev"); });
    testing::clear_burn_log();
  }

  std::expected<void, std::string> render() {
    return render_burned_video(video_path_, output_path_, context(), *overlay_, video_, options_,
                               SubtitleFilterKind::Subtitles, true);
  }

  // The warning lines of the hardware attempts that failed before the software one.
  std::vector<std::string> hardware_warnings() const {
    std::vector<std::string> lines;
    for (const BurnEncoderFamily family : candidates_) {
      if (family == BurnEncoderFamily::Software) continue;
      lines.push_back(std::string("WARN [Sub:Burn] Hardware encoder ") +
                      std::string(encoder_name(family, options_.video_codec)) + " failed, retrying next encoder");
    }
    return lines;
  }

  std::string video_path_;
  std::string output_path_;
  VideoMetadata video_;
  model::BurnInOptions options_;
  std::optional<BurnOverlay> overlay_;
  std::vector<BurnEncoderFamily> candidates_;
};

TEST_F(RenderBurnedVideo, HardwareAttemptsFailThenTheSoftwareEncoderRenders) {
  prepare();
  ASSERT_EQ(candidates_.back(), BurnEncoderFamily::Software);
  ASSERT_TRUE(render().has_value());

  const auto output = probe_video_metadata(output_path_);
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_TRUE(output->has_video && output->has_audio);
  EXPECT_EQ(output->width, 64U);

  // Each attempt starts at 0.12; progress stays within the rendering share of the run.
  const std::vector<double> values = progress_values();
  EXPECT_EQ(std::count(values.begin(), values.end(), testing::sent(0.12f)),
            static_cast<std::ptrdiff_t>(candidates_.size()));
  EXPECT_GT(values.size(), candidates_.size());
  for (const double value : values) {
    EXPECT_GE(value, testing::sent(0.12f));
    EXPECT_LE(value, testing::sent(0.92f));
  }
  EXPECT_EQ(phases(), std::vector<std::string>{"rendering"});
  EXPECT_EQ(progress_events().front().at("phase_label"), "phases.rendering");
  EXPECT_EQ(progress_events().front().at("message"), "Rendering hard-subtitled video...");

  std::vector<std::string> expected_log;
  for (const std::string& warning : hardware_warnings()) {
    expected_log.push_back("WARN [Sub:Burn] ffmpeg failed while rendering subtitle burn-in");
    expected_log.push_back(warning);
  }
  expected_log.push_back("INFO [Sub:Burn] ffmpeg render completed");
  // Whether a hardware failure is for want of a device depends on the machine; the wrapper
  // tests of the device skip pin those lines down.
  std::vector<std::string> log = testing::burn_log();
  std::erase_if(log, [](const std::string& line) { return line.find("has no usable device") != std::string::npos; });
  EXPECT_EQ(log, expected_log);
}

TEST_F(RenderBurnedVideo, EveryAttemptFailingEndsWithTheSoftwareAttemptsText) {
  prepare("65x49");  // the encoders refuse an odd size in 4:2:0
  testing::write_file(output_path_, "left from before");
  testing::clear_burn_log();

  EXPECT_EQ(render(), std::unexpected(std::string("SUBTITLE_BURN_FAILED: subtitle burn-in render failed")));
  EXPECT_FALSE(std::filesystem::exists(output_path_));
  const std::vector<std::string> log = testing::burn_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "WARN [Sub:Burn] ffmpeg failed while rendering subtitle burn-in"),
            static_cast<std::ptrdiff_t>(candidates_.size()));
  const std::vector<double> values = progress_values();
  EXPECT_EQ(std::count(values.begin(), values.end(), testing::sent(0.12f)),
            static_cast<std::ptrdiff_t>(candidates_.size()));
}

TEST_F(RenderBurnedVideo, ACancellationEndsTheRenderAndDeletesTheOutput) {
  prepare();
  cancel();
  EXPECT_EQ(render(), std::unexpected(std::string("Subtitle burn-in was cancelled")));
  EXPECT_FALSE(std::filesystem::exists(output_path_));
  const std::vector<std::string> log = testing::burn_log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO [Sub:Burn] ffmpeg render completed"), 0);
  // Only progress at the start of attempts was reported: the first progress line stopped it.
  for (const double value : progress_values()) EXPECT_EQ(value, testing::sent(0.12f));
}

// A video read from a FIFO that nobody writes, as from a stalled network share: ffmpeg
// waits in its open and prints nothing, for ever. A cancel in that silence still ends
// ffmpeg when it comes, rather than at a progress line that never comes.
TEST_F(RenderBurnedVideo, ACancelEndsARenderThatPrintsNothing) {
  prepare();
  const std::string stalled = (dir() / "stalled.mp4").string();
  ASSERT_EQ(::mkfifo(stalled.c_str(), 0600), 0);
  subtask_run::SubtaskRunContext& run = context();
  // The software attempt alone, so that the render watched is the one cancelled.
  auto render = std::async(std::launch::async, [this, &run, &stalled] {
    return render_burned_video(utils::get_ffmpeg_path().value(), "", stalled, output_path_, run, *overlay_, video_,
                               options_, SubtitleFilterKind::Subtitles, true);
  });
  std::optional<pid_t> ffmpeg;
  test_support::wait_until(
      [&] { return (ffmpeg = test_support::child_running(::getpid(), output_path_)).has_value(); });
  if (!ffmpeg) {
    // The end of its input lets an ffmpeg that was not found go, so that the test ends.
    if (const int writer = ::open(stalled.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
    FAIL() << "no render started";
  }
  ASSERT_EQ(render.wait_for(std::chrono::milliseconds{300}), std::future_status::timeout) << "the render ended early";

  cancel();
  const bool gone = test_support::wait_until([&] { return test_support::has_ended(*ffmpeg); });
  if (!gone) ::kill(*ffmpeg, SIGKILL);  // so that the test ends all the same
  EXPECT_TRUE(gone) << "ffmpeg outlived the cancel";
  EXPECT_EQ(render.get(), std::unexpected(std::string("Subtitle burn-in was cancelled")));
  EXPECT_FALSE(std::filesystem::exists(output_path_));
}

TEST_F(RenderBurnedVideo, WithoutADurationOnlyTheStartOfEachAttemptIsReported) {
  prepare();
  video_.duration.reset();
  ASSERT_TRUE(render().has_value());
  EXPECT_EQ(progress_values(), std::vector<double>(candidates_.size(), testing::sent(0.12f)));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
