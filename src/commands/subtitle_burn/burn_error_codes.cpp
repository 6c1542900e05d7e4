/*
 * Puts a code in front of burn-in error texts and sorts such texts back into kinds. Errors travel
 * as plain strings, so sorting is by search: the exact code anywhere in the text, or else a known
 * English phrase in any letter case. The tests are independent of each other, so one text can
 * satisfy more than one of them.
 */
#include "commands/subtitle_burn/burn_error_codes.hpp"

#include <initializer_list>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool has_code_or_phrase(std::string_view error, std::string_view code,
                        std::initializer_list<std::string_view> phrases) {
  if (contains(error, code)) return true;
  // Phrases must be passed in lower case, since only the error text is folded.
  const std::string folded = utils::to_ascii_lower(error);
  for (std::string_view phrase : phrases) {
    if (contains(folded, phrase)) return true;
  }
  return false;
}

}  // namespace

std::string burn_error_with_code(std::string error) {
  // These two codes name a more exact cause, so the text passes unchanged.
  if (contains(error, ffmpeg_runtime_dependency_missing_code) || contains(error, ffmpeg_audio_encoder_unavailable_code)) {
    return error;
  }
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

}  // namespace vexorant::commands::subtitle_burn
