// The ASS script of a burn-in: the Default style line derived from a style and the video
// size, dialogue lines, colours, and the subtitle filter text.
#include "commands/subtitle_burn/ass_script.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "commands/subtitle_burn/subtitle_filter.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using model::BurnInStyle;

// The "Style:" line of the script written for the style and size.
std::string style_line(const BurnInStyle& style, std::optional<std::uint32_t> width = 1920,
                       std::optional<std::uint32_t> height = 1080) {
  // An empty cue list is enough here, because the style line depends on the style and the video
  // size alone.
  const std::string script = write_ass_script({}, style, width, height);
  // The leading newline ties the match to a line start, and the + 1 steps over it. If nothing
  // matches, npos + 1 wraps to 0, so the script's first line comes back and the comparison fails
  // readably instead of substr throwing.
  const std::size_t start = script.find("\nStyle: ") + 1;
  return script.substr(start, script.find('\n', start) - start);
}

// Starts from the default style, so a case states just the fields it changes and its expected line
// differs from the default one in those places.
BurnInStyle with(const std::function<void(BurnInStyle&)>& change) {
  BurnInStyle style = model::default_burn_in_style();
  change(style);
  return style;
}

// Traces each conversion: a start of -2.0 is held to zero, 3661.236 s becomes 1:01:01.24 (rounded
// to hundredths), a CR LF pair becomes one \N, and braces in plain text become parentheses so that
// they can't open an override block.
TEST(WriteAssScript, WholeScriptOfTheDefaultStyle) {
  // The last cue carries formatting: its script text is written as it stands.
  const std::vector<model::SubtitleBurnCue> cues = {{1.5, 4.0, "Hello\\Nworld"},
                                                    {-2.0, 3661.236, "a\r\nb {x}"},
                                                    {5.0, 6.0, "drawn {x}", "{\\an8}{\\i1}drawn (x){\\i0}"}};
  EXPECT_EQ(write_ass_script(cues, model::default_burn_in_style(), 1920, 1080),
            "[Script Info]\n"
            "ScriptType: v4.00+\n"
            "WrapStyle: 0\n"
            "ScaledBorderAndShadow: yes\n"
            "PlayResX: 1920\n"
            "PlayResY: 1080\n"
            "\n"
            "[V4+ Styles]\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
            "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
            "MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,60,60,65,1\n"
            "\n"
            "[Events]\n"
            "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:01.50,0:00:04.00,Default,,0,0,0,,Hello\\Nworld\n"
            "Dialogue: 0,0:00:00.00,1:01:01.24,Default,,0,0,0,,a\\Nb (x)\n"
            "Dialogue: 0,0:00:05.00,0:00:06.00,Default,,0,0,0,,{\\an8}{\\i1}drawn (x){\\i0}\n");
  // Without cues the script still has its full header and stops right after the Events format
  // line.
  EXPECT_TRUE(write_ass_script({}, model::default_burn_in_style(), 1920, 1080)
                  .ends_with("Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"));
}

// A missing size and a size of zero are treated alike.
TEST(WriteAssScript, PlayResolutionFallsBackToFullHd) {
  for (const auto& [width, height] :
       {std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>{}, {0U, 0U}}) {
    const std::string script = write_ass_script({}, model::default_burn_in_style(), width, height);
    EXPECT_NE(script.find("PlayResX: 1920\nPlayResY: 1080\n"), std::string::npos);
    // The bottom margin of 65 shows that the percentage is also taken from the fallback height of
    // 1080, not from zero.
    EXPECT_NE(script.find(",60,60,65,1\n"), std::string::npos);
  }
  // A small but real size is kept; there is no lower limit that would trigger the fallback.
  EXPECT_NE(write_ass_script({}, model::default_burn_in_style(), 64, 48).find("PlayResX: 64\nPlayResY: 48\n"),
            std::string::npos);
}

// In the expected lines the fields after the four zeros and 100,100 are spacing, angle, border
// style, outline, shadow, alignment, then the left, right and vertical margins. Alignment 2 is
// bottom centre, 5 middle, 8 top. The default bottom margin is about 6 percent of the height: 65
// of 1080, 130 of 2160.
TEST(WriteAssScript, StyleLineHoldsValuesToTheirLimits) {
  struct Case {
    const char* name;
    BurnInStyle style;
    std::optional<std::uint32_t> height;
    const char* line;
  };
  const Case cases[] = {
      {"UltraHdMarginPercent", model::default_burn_in_style(), 2160,
       "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,60,60,130,1"},
      {"PercentHeldTo50AndTopIgnored", with([](BurnInStyle& s) {
         // 80 percent is cut to 50, giving 540 of 1080. While a percentage is set, the position
         // has no say and alignment stays 2.
         s.bottom_margin_percent = 80;
         s.position = model::BurnInStylePosition::top;
       }),
       1080, "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,60,60,540,1"},
      {"MiddleWithoutPercent", with([](BurnInStyle& s) {
         // Only with the percentage cleared does the position choose the alignment; the middle
         // takes a vertical margin of 0.
         s.bottom_margin_percent.reset();
         s.position = model::BurnInStylePosition::middle;
       }),
       1080, "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,5,60,60,0,1"},
      {"TopMarginHeldTo240", with([](BurnInStyle& s) {
         s.bottom_margin_percent.reset();
         s.position = model::BurnInStylePosition::top;
         s.margin_v = 500;
       }),
       1080, "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,60,60,240,1"},
      {"BottomMarginAsGiven", with([](BurnInStyle& s) {
         s.bottom_margin_percent.reset();
         s.margin_v = 30;
       }),
       1080, "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,60,60,30,1"},
      {"SizeSpacingOutlineShadowLimits", with([](BurnInStyle& s) {
         // Each value lies outside its range: size 8 rises to 12, spacing -50 to -20, and outline
         // 40 and shadow 13 drop to 12. The comma in the font name turns into a space, since it
         // would otherwise shift every later field of the line.
         s.font_size = 8;
         s.line_spacing = -50;
         s.outline_width = 40;
         s.shadow = 13;
         s.font_family = " Noto, Sans\r\n ";
       }),
       1080,
       "Style: Default,Noto  Sans,12,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,-20,0,1,12,12,2,60,60,"
       "65,1"},
      {"LargestSizeAndSpacing", with([](BurnInStyle& s) {
         s.font_size = 300;
         s.line_spacing = 99;
       }),
       1080, "Style: Default,,240,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,80,0,1,2,0,2,60,60,65,1"},
      {"PresetSizeWhenZero", with([](BurnInStyle& s) {
         // A size of zero means "use the preset", which is 64 for large.
         s.font_size = 0;
         s.size = model::BurnInStyleSize::large;
       }),
       1080, "Style: Default,,64,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,60,60,65,1"},
      {"BoxEnabledWithOutlineBackground", with([](BurnInStyle& s) {
         // A box is drawn as border style 3 with outline 1, and its colour goes in the outline
         // colour field. The alpha byte 80 of the box colour is dropped and the rest is reversed:
         // 112233 becomes 332211.
         s.box_enabled = true;
         s.box_color = "#80112233";
         s.shadow = 4;
         s.primary_color = "#ff8800";
       }),
       1080, "Style: Default,,52,&H000088FF,&H000088FF,&H00332211,&H00000000,0,0,0,0,100,100,0,0,3,1,4,2,60,60,65,1"},
      {"BoxBackgroundAndUnreadableColours", with([](BurnInStyle& s) {
         // The background choice alone also selects border style 3, without box_enabled. Colour
         // names are not read, so "black" ends as the opaque black fallback.
         s.background = model::BurnInStyleBackground::box;
         s.box_color = "black";
         s.primary_color = "";
         s.shadow_color = "#12345";
       }),
       1080, "Style: Default,,52,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,3,1,0,2,60,60,65,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(style_line(c.style, 1920, c.height), c.line);
  }
}

// Eight digits are read with alpha first, so #80FF8800 is alpha 80 and colour FF8800, written as
// &H800088FF in blue, green, red order. Outer spaces and repeated # signs are skipped, but a space
// after the # makes the colour unreadable.
TEST(CssColorToAss, ReadsSixOrEightHexDigits) {
  struct Case {
    const char* color;
    const char* with_alpha;
    const char* opaque;
  };
  const Case cases[] = {
      {"#ff8800", "&H000088FF", "&H000088FF"},
      {"#80FF8800", "&H800088FF", "&H000088FF"},
      {"  ##aBcDeF ", "&H00EFCDAB", "&H00EFCDAB"},
      {"ff8800", "&H000088FF", "&H000088FF"},
      {"red", "DEFAULT", "&H00000000"},
      {"", "DEFAULT", "&H00000000"},
      {"#12345", "DEFAULT", "&H00000000"},
      {"#12345G", "DEFAULT", "&H00000000"},
      {"# 123456", "DEFAULT", "&H00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.color);
    // The caller's fallback comes back untouched, which is why a text that is no colour can serve
    // as a marker here.
    EXPECT_EQ(css_color_to_ass_or(c.color, "DEFAULT"), c.with_alpha);
    // This variant forces alpha to 00 and falls back to opaque black.
    EXPECT_EQ(css_color_to_ass(c.color), c.opaque);
  }
}

// The filter uses fixed relative names, so ffmpeg finds them only when it runs in the folder that
// holds them. The flag decides just whether fontsdir is added.
TEST(BuildSubtitleFilter, NamesOnlyTheOverlayEntries) {
  EXPECT_EQ(build_subtitle_filter(SubtitleFilterKind::Subtitles, false), "subtitles=filename=subtitle.ass");
  EXPECT_EQ(build_subtitle_filter(SubtitleFilterKind::Subtitles, true),
            "subtitles=filename=subtitle.ass:fontsdir=fonts");
  EXPECT_EQ(build_subtitle_filter(SubtitleFilterKind::Ass, false), "ass=filename=subtitle.ass");
  EXPECT_EQ(build_subtitle_filter(SubtitleFilterKind::Ass, true), "ass=filename=subtitle.ass:fontsdir=fonts");
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
