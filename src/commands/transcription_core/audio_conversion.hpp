// ffmpeg runs that turn a user's media file into audio the speech services accept.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/process.hpp"

namespace vexorant::commands::transcription_core {

// Drops the video and re-encodes the audio with `codec`. The result is returned whatever
// the exit code: the caller judges it. A stop request kills ffmpeg (as it does below).
std::expected<runtime::ProcessResult, std::string> extract_audio(std::string_view input, std::string_view output,
                                                                 std::string_view codec, std::stop_token stop = {});

// The first audio stream as 16 kHz mono at 64 kbit/s in `codec`; a failed run is reported
// with its failure code in front.
std::expected<void, std::string> convert_audio(std::string_view input, std::string_view output, std::string_view codec,
                                               std::stop_token stop = {});

// Whether the text carries the code of a missing MP3 encoder (exact case).
bool is_encoder_unavailable_error(std::string_view error);

}  // namespace vexorant::commands::transcription_core
