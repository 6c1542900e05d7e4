// Small media files made with ffmpeg's own generators: tones, silence, a test picture.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexorant::commands::transcription_core::testing {

// Runs the shipped ffmpeg with these arguments after "-y -hide_banner -loglevel error";
// fails the test when it does not succeed.
void make_media(const std::vector<std::string>& args);

// A sine tone of `seconds` at `rate` Hz, mono.
std::filesystem::path make_tone(const std::filesystem::path& file, double seconds, int rate);

}  // namespace vexorant::commands::transcription_core::testing
