/*
 * Builds media files by handing argument lists to ffmpeg, and finds the sound in a file from the
 * log of another ffmpeg run. The three makers put arguments together, pass them to make_media and
 * return the path they were given. A failed run becomes a test failure inside make_media, but the
 * maker still returns, so its path does not prove that the file exists. sounds_in answers failure
 * with an empty list and does not fail the test.
 */
#include "support/media_makers.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <sstream>
#include <string_view>

#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::test_support {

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

std::filesystem::path make_video(const std::filesystem::path& file, double seconds, std::string_view audio_codec,
                                 std::string_view size) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   fmt::format("testsrc=size={}:rate=25:duration={}", size, seconds)};
  if (!audio_codec.empty()) {
    // Options go by position in ffmpeg: this second input has to come before the codec options,
    // which apply to the output file named last.
    args.insert(args.end(), {"-f", "lavfi", "-i", fmt::format("sine=frequency=440:duration={}", seconds), "-c:a",
                             std::string(audio_codec)});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv444p", file.string()});
  make_media(args);
  return file;
}

std::filesystem::path make_video_with_sound(const std::filesystem::path& sound, const std::filesystem::path& file,
                                            double video_seconds, double delay, const std::string& audio_bitrate) {
  // -itsoffset shifts only the input after it, so the sound is delayed while the picture still
  // starts at zero.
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

std::vector<SoundSpan> sounds_in(const std::filesystem::path& audio, const std::string& filter) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return {};
  // The detector reports on stderr at info level, so the log level is not lowered here as it is in
  // make_media.
  auto run = runtime::run_process(runtime::ProcessCommand{
      *ffmpeg,
      {"-hide_banner", "-nostats", "-i", "file:" + audio.string(), "-af", filter, "-f", "null", "-"},
      std::nullopt});
  if (!run || !run->succeeded()) return {};
  std::vector<SoundSpan> spans;
  std::optional<double> onset;
  std::istringstream lines(run->stderr_text);
  constexpr std::string_view kStart = "silence_start: ";
  constexpr std::string_view kEnd = "silence_end: ";
  for (std::string line; std::getline(lines, line);) {
    // The end of one silence opens a span and the start of the next closes it; a start with no
    // open span adds nothing. Silences from 0 to 1.5 and from 3 to 4 give one span, 1.5 to 3, and
    // the onset at 4 is dropped.
    if (const std::size_t at = line.find(kStart); at != std::string::npos && onset) {
      spans.push_back({*onset, std::stod(line.substr(at + kStart.size()))});
      onset.reset();
    }
    if (const std::size_t at = line.find(kEnd); at != std::string::npos) {
      onset = std::stod(line.substr(at + kEnd.size()));
    }
  }
  return spans;
}

}  // namespace vexorant::test_support
