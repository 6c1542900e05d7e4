// Line endings, blocks, clock times and cue markup.
#include "commands/subtitles/subtitle_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vexorant::commands::subtitles {
namespace {

// A pair \r\n counts as one break and a lone \r as another: in a\r\r\nb the first \r stands alone
// and the next two characters belong together, so two newlines come out, not three.
TEST(SubtitleText, LineEndings) {
  struct Case {
    std::string text;
    std::string normalized;
  };
  const Case cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\rb\r", "a\nb\n"},
      {"a\r\r\nb", "a\n\nb"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "x"},    // every mark at the very start
      {"x\xEF\xBB\xBFy", "x\xEF\xBB\xBFy"},  // but none further in
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_line_endings(c.text), c.normalized) << c.text;
}

TEST(SubtitleText, BlocksAreRunsOfLinesThatAreNotBlank) {
  using Blocks = std::vector<std::vector<std::string>>;
  // The empty line and the line of space and tab after it part the blocks once, with no empty
  // block between them. The spaces around "hi" stay, since lines are not trimmed, while the \r
  // after 2 is gone.
  EXPECT_EQ(split_text_blocks("1\n00:00 --> 00:01\n hi \n\n \t\n2\r\nb\n"),
            (Blocks{{"1", "00:00 --> 00:01", " hi "}, {"2", "b"}}));
  EXPECT_EQ(split_text_blocks("\n\n\xE3\x80\x80\nonly"), (Blocks{{"only"}}));  // U+3000 alone is blank
  EXPECT_EQ(split_text_blocks(""), Blocks{});
}

// Both parsers take two or three fields, so .5:.5 is 0.5 x 60 + 0.5 = 30.5 and 1:2:3 is 3600 + 120
// + 3 = 3723. White space is dropped only around the whole text, and 1e400, too large for a
// double, fails the parse instead of giving infinity.
TEST(SubtitleText, Timestamps) {
  struct Case {
    std::string text;
    std::optional<double> srt;
    std::optional<double> ass;
  };
  const Case cases[] = {
      {"00:00:01,500", 1.5, std::nullopt},  // a comma only serves SRT and WebVTT
      {"00:00:03.000", 3.0, 3.0},
      {"01:02.5", 62.5, 62.5},
      {" 0:00:01.50\t", 1.5, 1.5},
      {"1:2:3", 3723.0, 3723.0},
      {"90:00", 5400.0, 5400.0},  // no field has a range
      {"00:75", 75.0, 75.0},
      {"-1:00", -60.0, -60.0},
      {"+0:1e1", 10.0, 10.0},
      {".5:.5", 30.5, 30.5},
      {"12.5", std::nullopt, std::nullopt},  // one field
      {"00:00:00:01", std::nullopt, std::nullopt},
      {"00: 01", std::nullopt, std::nullopt},  // fields are not trimmed
      {"00::01", std::nullopt, std::nullopt},
      {"00:inf", std::nullopt, std::nullopt},
      {"00:nan", std::nullopt, std::nullopt},
      {"00:1e", std::nullopt, std::nullopt},
      {"0:1e400", std::nullopt, std::nullopt},
      {"garbage", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_timestamp(c.text), c.srt) << c.text;
    EXPECT_EQ(parse_ass_timestamp(c.text), c.ass) << c.text;
  }
}

// The usual written form, two-digit fields and three decimals, over every field value:
// each field read as a decimal number, then hours x 3600 + minutes x 60 + seconds.
TEST(SubtitleText, FixedWidthTimestampsReadAsTheirDecimalFields) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> two(0, 99);
  std::uniform_int_distribution<int> three(0, 999);
  for (int i = 0; i < 20000; ++i) {
    const int h = two(random);
    const int m = two(random);
    const int s = two(random);
    const int ms = three(random);
    char dotted[32];
    std::snprintf(dotted, sizeof dotted, "%02d:%02d:%02d.%03d", h, m, s, ms);
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%02d.%03d", s, ms);
    // Seconds and milliseconds are read as one decimal because the comparison is exact: s + ms /
    // 1000.0 would round once more and could miss in the last bit. For 01:02:03.045 this gives
    // 3600 + 120 + 3.045 = 3723.045.
    const double expected = h * 3600.0 + m * 60.0 + std::strtod(seconds, nullptr);
    std::string comma = dotted;
    // Two digits per field put the separator at index 8, right after hh:mm:ss; a three-digit hour
    // would move it.
    comma[8] = ',';
    ASSERT_EQ(parse_timestamp(dotted), expected) << dotted;
    ASSERT_EQ(parse_timestamp(comma), expected) << comma;
    ASSERT_EQ(parse_ass_timestamp(dotted), expected) << dotted;
    ASSERT_EQ(parse_ass_timestamp(comma), std::nullopt) << comma;
    char short_form[32];
    std::snprintf(short_form, sizeof short_form, "%02d:%02d.%03d", m, s, ms);
    ASSERT_EQ(parse_timestamp(short_form), m * 60.0 + std::strtod(seconds, nullptr)) << short_form;
  }
}

// Lines are trimmed after their tags are gone, or "<v Bob> Okay" would keep the blank behind the
// tag. Lines left empty are dropped, a < without its > stays as text, and marks opening a later
// line vanish too.
TEST(SubtitleText, CueMarkup) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  const Case cases[] = {
      {"<i>Hello</i>", "Hello"},
      {"<b>one</b>\n  <u>two</u>  ", "one\ntwo"},
      {"a > b", "a > b"},
      {"keep <unclosed rest", "keep <unclosed rest"},
      {"<c.yellow>x</c>\n\n<v Bob>y", "x\ny"},
      {"&amp; {\\i1} {x}", "&amp; {\\i1} {x}"},  // entities and braces are text
      {" <v Bob> Okay \r\n\xEF\xBB\xBF\xEF\xBB\xBFmark", "Okay\nmark"},
      {"<i></i>", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_cue_markup(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace vexorant::commands::subtitles
