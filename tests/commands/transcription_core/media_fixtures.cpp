/*
 * Makes small audio and video files for the tests by running the ffmpeg that the program itself
 * would find. The two makers build an argument list and pass it to make_media, which runs it and
 * turns any failure into a test failure.
 */
#include "media_fixtures.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core::testing {

// Returns void because the ASSERT macros need that. Existing files are overwritten, and only
// errors are logged, so stderr is short enough to show in the failure.
void make_media(const std::vector<std::string>& args) {
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  std::vector<std::string> all = {"-y", "-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, all, std::nullopt});
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(run->succeeded()) << run->stderr_text;
}

std::filesystem::path make_tone(const std::filesystem::path& file, double seconds, int rate) {
  make_media({"-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate={}:duration={}", rate, seconds), "-ac",
              "1", file.string()});
  return file;
}

std::filesystem::path make_video_with_sound(const std::filesystem::path& sound, const std::filesystem::path& file,
                                            double video_seconds, double delay, const std::string& audio_bitrate) {
  // The offset applies to the input that follows it, so it must stand before the sound's -i: a
  // delay of 2 starts the sound two seconds into the black picture.
  make_media({"-f",         "lavfi",
              "-i",         fmt::format("color=black:s=32x32:r=1:d={}", video_seconds),
              "-itsoffset", fmt::format("{}", delay),
              "-i",         sound.string(),
              "-map",       "0:v",
              "-map",       "1:a",
              "-c:v",       "libx264",
              "-preset",    "ultrafast",
              "-c:a",       "aac",
              "-b:a",       audio_bitrate,
              file.string()});
  return file;
}

}  // namespace vexorant::commands::transcription_core::testing
