// Files the burn-in tests make: subtitle texts written byte for byte, tiny videos made
// with ffmpeg's own generators, and the burn-in log lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitle_burn::testing {

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view content);

// Runs the shipped ffmpeg with "-y -hide_banner -loglevel error" and these arguments;
// fails the test when it does not succeed.
void make_media(const std::vector<std::string>& args);

// A test picture of the size (64x48 unless given) at 25 fps for `seconds`, with a sine
// tone encoded by `audio_codec` (none when empty).
std::filesystem::path make_video(const std::filesystem::path& file, double seconds,
                                 std::string_view audio_codec = "aac", std::string_view size = "64x48");

// The burn-in log records since the last clear, as "LEVEL message".
std::vector<std::string> burn_log();
void clear_burn_log();

}  // namespace vexorant::commands::subtitle_burn::testing
