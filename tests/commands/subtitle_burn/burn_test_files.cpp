// Test files of the burn-in tests.
#include "burn_test_files.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <fmt/format.h>

#include "commands/subtitle_burn/log_target.hpp"
#include "runtime/process.hpp"
#include "support/log_capture.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn::testing {

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << path;
  return path;
}

void make_media(const std::vector<std::string>& args) {
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, all, std::nullopt});
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->succeeded()) << run->stderr_text;
}

std::filesystem::path make_video(const std::filesystem::path& file, double seconds, std::string_view audio_codec,
                                 std::string_view size) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}:rate=25:duration={}", size, seconds)};
  if (!audio_codec.empty()) {
    args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a",
                             std::string(audio_codec)});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv444p", file.string()});
  make_media(args);
  return file;
}

std::vector<std::string> burn_log() { return test_support::LogCapture::instance().lines(log_target); }

void clear_burn_log() { test_support::LogCapture::instance().clear(); }

}  // namespace vexorant::commands::subtitle_burn::testing
