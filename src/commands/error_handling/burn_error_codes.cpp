/*
 * Puts the general burn-in code in front of a failed render's text, and recognises burn-in errors
 * by code or by phrase.
 */
#include "commands/error_handling/burn_error_codes.hpp"

#include <initializer_list>

#include "utils/ascii.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::error_handling {

namespace {

using utils::contains;

bool has_code_or_phrase(std::string_view error, std::string_view code,
                        std::initializer_list<std::string_view> phrases) {
  // The code must match in its exact case; the phrases meet a lowered copy, so they have to be
  // written in lower case.
  if (contains(error, code)) return true;
  return utils::contains_any(utils::to_ascii_lower(error), phrases);
}

}  // namespace

std::string burn_error_with_code(std::string error) {
  if (contains(error, ffmpeg_runtime_dependency_missing_code) ||
      contains(error, ffmpeg_audio_encoder_unavailable_code)) {
    return error;
  }
  // "SUBTITLE_BURN_FONT_UNAVAILABLE: x" becomes "SUBTITLE_BURN_FAILED:
  // SUBTITLE_BURN_FONT_UNAVAILABLE: x", which both the font and the failed recogniser accept, so
  // the order in which they are asked matters.
  return std::string(burn_failed_code) + ": " + error;
}

bool is_burn_font_unavailable_error(std::string_view error) {
  return has_code_or_phrase(error, burn_font_unavailable_code,
                            {"selected system font is unavailable", "selected subtitle font is unavailable"});
}

bool is_burn_unsupported_ffmpeg_error(std::string_view error) {
  return has_code_or_phrase(error, burn_unsupported_ffmpeg_code, {"ffmpeg subtitle filters are unavailable"});
}

bool is_burn_failed_error(std::string_view error) {
  return has_code_or_phrase(error, burn_failed_code, {"subtitle burn-in failed"});
}

}  // namespace vexorant::commands::error_handling
