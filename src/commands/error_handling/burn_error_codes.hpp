// The failure codes that burn-in puts at the front of its error texts ("CODE: detail"),
// and the recognisers that tell whether any error text belongs to one of them. A
// recogniser also accepts a fixed phrase, so a text that lost its code is still known.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::commands::error_handling {

inline constexpr std::string_view burn_failed_code = "SUBTITLE_BURN_FAILED";
inline constexpr std::string_view burn_font_unavailable_code = "SUBTITLE_BURN_FONT_UNAVAILABLE";
inline constexpr std::string_view burn_unsupported_ffmpeg_code = "SUBTITLE_BURN_UNSUPPORTED_FFMPEG";
inline constexpr std::string_view burn_fonts_failed_code = "SUBTITLE_BURN_FONTS_FAILED";
inline constexpr std::string_view burn_cues_failed_code = "SUBTITLE_BURN_CUES_FAILED";

// The media tools' codes, which pass through burn-in unchanged.
inline constexpr std::string_view ffmpeg_runtime_dependency_missing_code = "FFMPEG_RUNTIME_DEPENDENCY_MISSING";
inline constexpr std::string_view ffmpeg_audio_encoder_unavailable_code = "FFMPEG_AUDIO_ENCODER_UNAVAILABLE";

inline constexpr std::string_view burn_font_unavailable_error =
    "SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable";
inline constexpr std::string_view burn_unsupported_ffmpeg_error =
    "SUBTITLE_BURN_UNSUPPORTED_FFMPEG: ffmpeg subtitle filters are unavailable";

// The text of a failed render: unchanged when it carries one of the media tools' codes,
// else "SUBTITLE_BURN_FAILED: " and the whole text (even when it carries another code).
std::string burn_error_with_code(std::string error);

// Each: the code anywhere in the text as it stands, or a phrase in the text with only its
// ASCII capitals lowered.
bool is_burn_font_unavailable_error(std::string_view error);
bool is_burn_unsupported_ffmpeg_error(std::string_view error);
bool is_burn_failed_error(std::string_view error);

}  // namespace vexorant::commands::error_handling
