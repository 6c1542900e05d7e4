// The report of an ffmpeg or ffprobe run that ended unsuccessfully: a fixed failure code
// where one can be told, a warning with a short redacted summary of the last lines of
// standard error, and a short error text that never carries standard-error output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexorant::utils {

inline constexpr std::string_view ffmpeg_runtime_dependency_missing = "FFMPEG_RUNTIME_DEPENDENCY_MISSING";
inline constexpr std::string_view ffmpeg_audio_encoder_unavailable = "FFMPEG_AUDIO_ENCODER_UNAVAILABLE";

// "<code>: <label> failed", or "<label> failed" without a code.
std::string describe_binary_failure(std::string_view label, std::optional<std::int32_t> exit_code,
                                    std::string_view standard_error);

std::optional<std::string_view> classify_ffmpeg_failure(std::optional<std::int32_t> exit_code,
                                                        std::string_view standard_error);

// The last three non-blank lines, trimmed, redacted and cut to 160 characters, joined by
// " | " in their order; "empty" when there is none.
std::string summarize_stderr(std::string_view standard_error);

}  // namespace vexorant::utils
