/*
 * Checks how the text of a failed subtitle burn is labelled and later recognised. One function
 * puts a general failure code before a text unless the text already holds one of the media tool
 * codes. Three recognisers then sort a text into font, ffmpeg or general failure, by an exact code
 * or by a phrase in any ASCII case. Each recogniser answers on its own, so a text can match
 * several or none.
 */
#include "commands/error_handling/burn_error_codes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::commands::error_handling {
namespace {

TEST(BurnErrorWithCode, PrefixesEverythingButTheMediaToolCodes) {
  struct Case {
    std::string text;
    std::string reported;
  };
  // A media tool code counts anywhere in the text, but only in its exact case. The general code is
  // not looked for, so a text that already has it gets it twice, and an empty text becomes the
  // bare prefix with its trailing blank.
  const Case cases[] = {
      {"", "SUBTITLE_BURN_FAILED: "},
      {"FFMPEG_RUNTIME_DEPENDENCY_MISSING", "FFMPEG_RUNTIME_DEPENDENCY_MISSING"},
      {"ffmpeg exited: FFMPEG_AUDIO_ENCODER_UNAVAILABLE (aac)",
       "ffmpeg exited: FFMPEG_AUDIO_ENCODER_UNAVAILABLE (aac)"},
      {"ffmpeg_runtime_dependency_missing", "SUBTITLE_BURN_FAILED: ffmpeg_runtime_dependency_missing"},
      {"Subtitle burn-in failed: output video was not created",
       "SUBTITLE_BURN_FAILED: Subtitle burn-in failed: output video was not created"},
      {"SUBTITLE_BURN_FAILED: x", "SUBTITLE_BURN_FAILED: SUBTITLE_BURN_FAILED: x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(burn_error_with_code(c.text), c.reported) << c.text;
  }
}

TEST(BurnErrorRecognisers, CodeExactPhraseAsciiFolded) {
  struct Case {
    std::string text;
    bool font;
    bool ffmpeg;
    bool failed;
  };
  // The first two rows use the constants themselves, so a reworded message that its recogniser no
  // longer matches fails here. A cancelled burn shares its opening words with a failed one and
  // must not count as a failure.
  const Case cases[] = {
      {std::string(burn_font_unavailable_error), true, false, false},
      {std::string(burn_unsupported_ffmpeg_error), false, true, false},
      {"SUBTITLE_BURN_FAILED: ffmpeg exited with code 1", false, false, true},
      {"Subtitle Burn-In Failed: video file is unavailable", false, false, true},
      {"SUBTITLE BURN-IN FAILED", false, false, true},
      {"Subtitle burn-in was cancelled", false, false, false},
      {"SELECTED SYSTEM FONT IS UNAVAILABLE", true, false, false},
      {"subtitle_burn_font_unavailable", false, false, false},  // the code only counts in exact case
      {"FFmpeg subtitle filters are unavailable", false, true, false},
      // Letters outside A-Z are not folded: dotted capital I, full-width letters.
      {"subt\xC4\xB0tle burn-in failed", false, false, false},
      {"\xEF\xBC\xB3ubtitle burn-in failed", false, false, false},
      {"SUBTITLE_BURN_FAILED and SUBTITLE_BURN_FONT_UNAVAILABLE", true, false, true},
      {"", false, false, false},
  };
  // All three recognisers run on every text, which also catches one that matches a text meant for
  // another.
  for (const Case& c : cases) {
    EXPECT_EQ(is_burn_font_unavailable_error(c.text), c.font) << c.text;
    EXPECT_EQ(is_burn_unsupported_ffmpeg_error(c.text), c.ffmpeg) << c.text;
    EXPECT_EQ(is_burn_failed_error(c.text), c.failed) << c.text;
  }
}

}  // namespace
}  // namespace vexorant::commands::error_handling
