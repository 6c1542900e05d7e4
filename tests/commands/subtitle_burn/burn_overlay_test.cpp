// The overlay folder of a burn-in: the script made from each subtitle format, the copied
// font, and that nothing is left in the temporary folder after a failure or a drop.
#include "commands/subtitle_burn/burn_overlay.hpp"

#include <gtest/gtest.h>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "commands/subtitle_burn/ass_script.hpp"
#include "commands/subtitle_burn/burn_cues.hpp"
#include "support/file_text.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::write_file;

// Options for one font family. `override_ass` is off unless a case asks for it, so ASS and SSA
// files count as kept by default.
model::BurnInOptions options_with_font(std::string family, bool override_ass = false) {
  model::BurnInOptions options;
  options.style.font_family = std::move(family);
  options.style_override_ass = override_ass;
  return options;
}

// Two text lines in one cue, CRLF line ends and no blank line at the end: the reader has to drop
// the carriage returns and join the lines as "Hi\Nthere".
constexpr std::string_view kCrlfSrt = "1\r\n00:00:00,200 --> 00:00:00,800\r\nHi\r\nthere\r\n";
// A script with a byte order mark, CRLF line ends and no Dialogue row. Kept as it is, it is a
// valid overlay whose bytes can be compared; restyled, it gives no cue and is refused as empty.
constexpr std::string_view kAssWithoutDialogue =
    "\xEF\xBB\xBF[Script Info]\r\nScriptType: v4.00+\r\n\r\n[Events]\r\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n";

class BurnOverlayTest : public testing::BurnRunTest {};

TEST_F(BurnOverlayTest, ScriptOfEachFormatAndTheFontCopy) {
  // The row names a style that the text never defines and places itself at 3700,2100, far outside
  // the 64x48 video used below, so any of its own formatting that survived a restyle would show up
  // in the script.
  const std::string dialogue =
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
      "Dialogue: 0,0:00:00.20,0:00:00.80,Other,,0,0,0,,{\\pos(3700,2100)\\b1}Hi\n";
  struct Case {
    const char* file;
    std::string content;
    bool override_ass;
    std::vector<model::SubtitleBurnCue> cues;  // none: the file is kept as it is
  };
  // The extension picks the format whatever its case, as in "clip.SRT" and "clip.Ass". SRT and VTT
  // are turned into a script with the override on or off; for ASS and SSA the flag decides between
  // restyling and keeping.
  const Case cases[] = {
      {"clip.SRT", std::string(kCrlfSrt), true, {{0.2, 0.8, "Hi\\Nthere"}}},
      {"clip.vtt", "WEBVTT\n\n00:00.200 --> 00:00.800\nHi", false, {{0.2, 0.8, "Hi"}}},
      {"clip.Ass", std::string(kAssWithoutDialogue), false, {}},
      // Restyled, the rows are drawn in the one style, without their own overrides: the
      // position was made for another play resolution. Kept, the script is burned as is.
      {"clip.ssa", dialogue, true, {{0.2, 0.8, "Hi"}}},
      {"kept.ass", dialogue, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto subtitle = write_file(dir() / c.file, c.content);
    // The family is asked for in lower case, while the style in the result must carry the font's
    // own spelling, "DejaVu Sans".
    auto overlay = prepare_burn_overlay(subtitle.string(), options_with_font("dejavu sans", c.override_ass), 64, 48);
    ASSERT_TRUE(overlay.has_value()) << overlay.error();
    // The prefix, the writer's mark (so that a later run can remove it after a crash) and
    // six random characters.
    const std::string start = "vexorant-subtitle-burn-" + utils::writer_mark() + "-";
    EXPECT_TRUE(overlay->work_dir.filename().string().starts_with(start)) << overlay->work_dir;
    EXPECT_EQ(overlay->work_dir.filename().string().size(), start.size() + 6);
    EXPECT_EQ(overlay->style.font_family, "DejaVu Sans");
    const std::string script = test_support::file_text(overlay->work_dir / "subtitle.ass");
    if (c.cues.empty()) {
      // Byte for byte: the byte order mark and the CRLF line ends of "clip.Ass" must survive the
      // copy.
      EXPECT_EQ(script, c.content);
    } else {
      // The expected text comes from the same script writer, so this line checks the cues and the
      // play size passed to it. The two checks after it look at the text itself: the resolved
      // family in the style row, and no position left over.
      EXPECT_EQ(script, write_ass_script(c.cues, overlay->style, 64, 48));
      EXPECT_NE(script.find("Style: Default,DejaVu Sans,52,"), std::string::npos);
      EXPECT_EQ(script.find("\\pos"), std::string::npos);
    }
    // `fonts_dir` is optional and is dereferenced just below, so a missing value has to stop the
    // test here.
    ASSERT_EQ(overlay->fonts_dir, overlay->work_dir / "fonts");
    std::vector<std::filesystem::path> fonts;
    for (const auto& entry : std::filesystem::directory_iterator(*overlay->fonts_dir)) fonts.push_back(entry.path());
    ASSERT_EQ(fonts.size(), 1U);
    EXPECT_EQ(fonts[0].filename(), "DejaVuSans.ttf");
    EXPECT_EQ(test_support::file_text(fonts[0]), test_support::file_text(*overlay->style.font_path));
  }
}

TEST_F(BurnOverlayTest, DroppingTheOverlayDeletesItsFolder) {
  // No video size is given, as when it is unknown: the script then falls back to a play resolution
  // of 1920x1080, checked below.
  auto overlay = prepare_burn_overlay(write_file(dir() / "a.srt", kCrlfSrt).string(), options_with_font("DejaVu Serif"),
                                      std::nullopt, std::nullopt);
  ASSERT_TRUE(overlay.has_value()) << overlay.error();
  // Copied out because `overlay` gives up its contents further down, while the path is needed
  // until the end.
  const std::filesystem::path folder = overlay->work_dir;
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_NE(test_support::file_text(folder / "subtitle.ass").find("PlayResX: 1920\nPlayResY: 1080\n"),
            std::string::npos);
  // Ownership of the folder goes from `overlay` to `moved` and then to `dropped`. The folder must
  // outlive the first two owners and go with the third, at the end of its inner block.
  BurnOverlay moved = std::move(*overlay);
  overlay = std::unexpected(std::string("moved"));  // the moved-from owner deletes nothing
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  { BurnOverlay dropped = std::move(moved); }
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST_F(BurnOverlayTest, FailuresLeaveNoFolderBehind) {
  struct Case {
    const char* file;
    std::string content;
    model::BurnInOptions options;
    const char* error;
  };
  // The cases follow the order of the steps. "latin1.txt" has an extension that is no subtitle
  // format, yet its invalid UTF-8 is reported first, so the text is read before the format is
  // judged. A file with text but no cue, such as "none.srt", counts as empty just like a bare
  // header.
  const Case cases[] = {
      {"a.srt", std::string(kCrlfSrt), options_with_font("No Such Font"),
       "SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable"},
      {"noextension", std::string(kCrlfSrt), options_with_font("DejaVu Sans"),
       "Subtitle burn-in failed: unsupported subtitle format"},
      {"latin1.txt", "caf\xE9", options_with_font("DejaVu Sans"), "Failed to read subtitle file"},
      {"latin1.srt", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9\n", options_with_font("DejaVu Sans"),
       "Failed to read subtitle file"},
      {"none.srt", "no cues\n", options_with_font("DejaVu Sans"), "Subtitle burn-in failed: subtitle file is empty"},
      {"header.vtt", "WEBVTT\n\n", options_with_font("DejaVu Sans"), "Subtitle burn-in failed: subtitle file is empty"},
      {"restyled.ass", std::string(kAssWithoutDialogue), options_with_font("DejaVu Sans", true),
       "Subtitle burn-in failed: subtitle file is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto subtitle = write_file(dir() / c.file, c.content);
    const auto overlay = prepare_burn_overlay(subtitle.string(), c.options, 64, 48);
    // Must stop the test on success, since `error()` may not be called on a result that holds a
    // value.
    ASSERT_FALSE(overlay.has_value());
    EXPECT_EQ(overlay.error(), c.error);
    // Counted within the loop, so that a folder left behind is reported under the case that left
    // it.
    EXPECT_EQ(overlay_folders_left(), 0U);
  }
  // A subtitle file that cannot be read fails after the font was resolved.
  EXPECT_EQ(prepare_burn_overlay((dir() / "missing.srt").string(), options_with_font("No Such Font"), 64, 48).error(),
            "SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable");
  // The same missing file with a font that resolves gets as far as the read. Together with the
  // check above, this pins the font step before the read.
  EXPECT_EQ(prepare_burn_overlay((dir() / "missing.srt").string(), options_with_font("DejaVu Sans"), 64, 48).error(),
            "Failed to read subtitle file");
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST(SanitizeFontFileName, KeepsAsciiLettersDigitsDashDotUnderscore) {
  EXPECT_EQ(sanitize_font_file_name("Noto Sans CJK SC-Regular.otf"), "Noto_Sans_CJK_SC-Regular.otf");
  // One underscore for each character, not for each byte: the eight bytes before ".ttf" are four
  // characters, of which only the "n" is kept, giving "_n__".
  EXPECT_EQ(sanitize_font_file_name("\xC3\x9Cn\xC3\xAF\xE5\xAD\x97.ttf"), "_n__.ttf");
  // Neighbouring replacements are not merged: the closing bracket and the quote give two
  // underscores. The case of the extension stays.
  EXPECT_EQ(sanitize_font_file_name("a+b(1)'x.TTC"), "a_b_1__x.TTC");
  // An empty name stays empty; no substitute is made up here.
  EXPECT_EQ(sanitize_font_file_name(""), "");
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
