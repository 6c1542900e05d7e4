// Small media files made with ffmpeg's own generators (tones, silence, test pictures), and
// where sound runs in a file, as a fake speech service hears it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::test_support {

// Runs the shipped ffmpeg with these arguments after "-y -hide_banner -loglevel error";
// fails the test when it does not succeed.
void make_media(const std::vector<std::string>& args);

// A sine tone of `seconds` at `rate` Hz, mono.
std::filesystem::path make_tone(const std::filesystem::path& file, double seconds, int rate);

// A test picture of the size (64x48 unless given) at 25 fps for `seconds`, with a sine
// tone encoded by `audio_codec` (none when empty).
std::filesystem::path make_video(const std::filesystem::path& file, double seconds,
                                 std::string_view audio_codec = "aac", std::string_view size = "64x48");

// An MP4 of `video_seconds` of black 32x32 picture with `sound` as its audio, starting
// `delay` seconds after the picture and encoded as AAC at `audio_bitrate` ("96k").
std::filesystem::path make_video_with_sound(const std::filesystem::path& sound, const std::filesystem::path& file,
                                            double video_seconds, double delay, const std::string& audio_bitrate);

// A stretch of sound between two silences, seconds from the file's start.
struct SoundSpan {
  double start = 0.0;
  double end = 0.0;
};

// Where sound runs in an audio file, by ffmpeg's silence detection at `filter` (such as
// "silencedetect=n=-30dB:d=0.2"): from each end of a silence to the start of the next.
// The detection also ends a silence at the end of the file; sound that no silence
// follows is not a span. Empty when ffmpeg fails.
std::vector<SoundSpan> sounds_in(const std::filesystem::path& audio, const std::string& filter);

}  // namespace vexorant::test_support
