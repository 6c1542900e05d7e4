// What a burn-in learns about its ffmpeg once per process, through a stand-in ffmpeg that
// counts its calls: the filter listing and the font catalogue are not asked again by a
// later run, while the encoder listing is made anew by every render; a filter listing that
// failed is asked again, and a hardware encoder that failed for want of its device, or
// whose device nodes are absent, is not tried again while other failures and cancelled
// attempts leave it on the list.
#include "commands/subtitle_burn/ffmpeg_facts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "commands/subtitle_burn/burn_run.hpp"
#include "ffmpeg_wrapper.hpp"
#include "runtime/cancel_signal.hpp"
#include "support/case_names.hpp"
#include "support/media_makers.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::FfmpegWrapper;
using testing::WrapperBehaviour;

constexpr std::string_view kNvencFailed = "WARN [Sub:Burn] Hardware encoder h264_nvenc failed, retrying next encoder";
constexpr std::string_view kNvencNoted =
    "INFO [Sub:Burn] Hardware encoder h264_nvenc has no usable device, not tried again";

class LearnedOnce : public testing::BurnRunTest {
 protected:
  void SetUp() override {
    BurnRunTest::SetUp();
    video_ = test_support::make_video(dir() / "talk.mp4", 0.4).string();
    subtitle_ = testing::write_file(dir() / "talk.srt", "1\n00:00:00,100 --> 00:00:00,300\nHi\n").string();
    options_.style.font_family = "DejaVu Sans";
    options_.output_dir = (dir() / "out").string();
    // The stand-in's h264_nvenc gets the device nodes it would need, so that its attempts run.
    std::filesystem::create_directories(devices_);
    testing::write_file(devices_ / "nvidiactl", "");
    testing::write_file(devices_ / "nvidia0", "");
    set_device_folder(devices_);
  }

  void TearDown() override {
    set_device_folder("/dev");
    BurnRunTest::TearDown();
  }

  // A run through the wrapper with its own cancel signal, so that each run may be
  // cancelled or not.
  std::expected<model::SubtitleBurnOutput, std::string> run(const FfmpegWrapper& ffmpeg,
                                                            const runtime::CancelReceiver& cancel) {
    model::SubTask subtask;
    subtask.id = "0123456789abcdef";
    subtask.group_id = "group-1";
    subtask.task_type = model::SubTaskType::burn_in;
    subtask_run::SubtaskRunContext reporter(app_, subtask, cancel, std::nullopt);
    const std::string path = ffmpeg.path().string();
    return run_subtitle_burn(options_, video_, subtitle_, reporter,
                             [path] { return std::expected<std::string, std::string>(path); });
  }

  std::expected<model::SubtitleBurnOutput, std::string> run(const FfmpegWrapper& ffmpeg) {
    const auto cancel = runtime::cancel_channel();
    return run(ffmpeg, cancel.second);
  }

  std::size_t logged(std::string_view line) {
    const auto log = testing::burn_log();
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), line));
  }

  std::string video_;
  std::string subtitle_;
  model::BurnInOptions options_;
  std::filesystem::path devices_ = dir() / "dev";
};

TEST_F(LearnedOnce, ALaterBurnListsNoFiltersOrFontsButItsEncoders) {
  FfmpegWrapper ffmpeg(dir());
  ffmpeg.write({});
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("-filters"), 1U);
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 1U);
  EXPECT_EQ(logged("INFO [Sub:Burn] Probing subtitle filter capability"), 1U);

  testing::clear_burn_log();
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("-filters"), 1U);
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 2U);  // the render's own listing, not the first run's
  EXPECT_EQ(logged("INFO [Sub:Burn] Probing subtitle filter capability"), 0U);
  EXPECT_EQ(logged("DEBUG [Sub:Burn] Subtitle filter cache hit: capability=subtitles"), 1U);
  EXPECT_EQ(logged("INFO [Sub:Burn] System font cache miss; listing system fonts"), 0U);
  const auto log = testing::burn_log();
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.starts_with("DEBUG [Sub:Burn] System font cache hit: usable_families=");
  }));

  // Another ffmpeg is asked afresh.
  std::filesystem::create_directory(dir() / "other");
  FfmpegWrapper other(dir() / "other");
  other.write({});
  ASSERT_TRUE(run(other).has_value());
  EXPECT_EQ(other.calls_with("-filters"), 1U);
  EXPECT_EQ(other.calls_with("-encoders"), 1U);
}

TEST_F(LearnedOnce, ListingsThatFailedAreAskedAgain) {
  // The encoder listing is asked beside the filter probe, so a run that fails at the
  // filter has asked for it too.
  FfmpegWrapper ffmpeg(dir());
  ffmpeg.write({.filters_fail = true, .encoders_fail = true});
  EXPECT_EQ(run(ffmpeg), std::unexpected(std::string("subtitle filter probe failed")));
  EXPECT_EQ(ffmpeg.calls_with("-filters"), 1U);
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 1U);

  // The render still uses a listing whose run failed.
  ffmpeg.write({.encoders_fail = true});
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("-filters"), 2U);
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 2U);
  EXPECT_EQ(ffmpeg.calls_with("h264_nvenc"), 1U);

  ffmpeg.write({});
  ASSERT_TRUE(run(ffmpeg).has_value());
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("-filters"), 2U);
  EXPECT_EQ(ffmpeg.calls_with("-encoders"), 4U);  // one listing for each render
}

struct DeviceCase {
  const char* name;
  const char* nvenc_stderr;
  bool lacks_device;
  TEST_CASE_PRINTS_NAME(DeviceCase)
};

class HardwareFailure : public LearnedOnce, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(HardwareFailure, OnlyAMissingDeviceTakesTheEncoderOffTheList) {
  const DeviceCase& c = GetParam();
  FfmpegWrapper ffmpeg(dir());
  ffmpeg.write({.nvenc_stderr = c.nvenc_stderr});
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(logged(kNvencFailed), 1U);
  EXPECT_EQ(logged(kNvencNoted), c.lacks_device ? 1U : 0U);

  testing::clear_burn_log();
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("h264_nvenc"), c.lacks_device ? 1U : 2U);
  EXPECT_EQ(logged(kNvencFailed), c.lacks_device ? 0U : 1U);
  EXPECT_EQ(ffmpeg.calls_with("libx264"), 2U);
}

INSTANTIATE_TEST_SUITE_P(
    Nvenc, HardwareFailure,
    ::testing::Values(
        DeviceCase{"DriverLibraryMissing", "[h264_nvenc @ 0x55d0c1a3f2c0] Cannot load libcuda.so.1", true},
        DeviceCase{"NoCapableGpu", "[h264_nvenc @ 0x55d0c1a3f2c0] No NVENC capable devices found", true},
        DeviceCase{"BadOption",
                   "[h264_nvenc @ 0x55d0c1a3f2c0] InitializeEncoder failed: invalid param (8): Invalid Level.", false},
        DeviceCase{"BusyGpu",
                   "[h264_nvenc @ 0x55d0c1a3f2c0] OpenEncodeSessionEx failed: out of memory (10): (no details)",
                   false}),
    test_support::CaseName{});

TEST_F(LearnedOnce, AnEncoderWithoutItsDeviceNodesIsPassedOverWithoutStartingFfmpeg) {
  std::filesystem::remove(devices_ / "nvidia0");  // a driver's control node, but no GPU
  FfmpegWrapper ffmpeg(dir());
  ffmpeg.write({});
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("h264_nvenc"), 0U);
  EXPECT_EQ(ffmpeg.calls_with("libx264"), 1U);
  EXPECT_EQ(logged(kNvencNoted), 1U);
  EXPECT_EQ(logged(kNvencFailed), 0U);

  // Learned as a failed attempt's missing device is: the nodes appearing later change nothing
  // in this process, and the line is not written again.
  testing::write_file(devices_ / "nvidia0", "");
  testing::clear_burn_log();
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("h264_nvenc"), 0U);
  EXPECT_EQ(logged(kNvencNoted), 0U);
  EXPECT_EQ(logged("DEBUG [Sub:Burn] Hardware encoder h264_nvenc skipped, it has no usable device"), 1U);
}

TEST_F(LearnedOnce, AnAttemptEndedByACancelIsNoMissingDevice) {
  FfmpegWrapper ffmpeg(dir());
  ffmpeg.write({.nvenc_holds = true});  // prints the libcuda text, then waits for the cancel
  auto [cancel, cancelled] = runtime::cancel_channel();
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && ffmpeg.calls_with("h264_nvenc") == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    cancel.send();
    ffmpeg.release();
  });
  EXPECT_EQ(run(ffmpeg, cancelled), std::unexpected(std::string("Subtitle burn-in was cancelled")));
  canceller.request_stop();
  canceller.join();
  EXPECT_EQ(ffmpeg.calls_with("libx264"), 0U);
  EXPECT_EQ(logged(kNvencNoted), 0U);

  ffmpeg.write({});
  ASSERT_TRUE(run(ffmpeg).has_value());
  EXPECT_EQ(ffmpeg.calls_with("h264_nvenc"), 2U);
  EXPECT_EQ(logged(kNvencNoted), 1U);
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
