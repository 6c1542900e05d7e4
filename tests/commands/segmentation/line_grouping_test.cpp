// Line grouping by width, punctuation, pauses and duration.
#include "commands/segmentation/line_grouping.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexorant::commands::segmentation {
namespace {

using model::SubtitleSegment;
using model::WhisperWord;

// Feeds timed pieces to group_into_lines and checks the lines that come back. The table covers one
// rule per row, with its own limits where the width matters, and compares texts and times
// together. A second test builds longer runs of evenly spaced words, so that width, duration and
// pause each close a line in turn while the other two limits stay out of reach.
struct Case {
  std::string name;
  std::vector<WhisperWord> pieces;
  LineGroupingConfig config;
  std::vector<SubtitleSegment> lines;
};

// The members are the longest gap in seconds, the longest duration in seconds and the greatest
// width. A width of 25 holds 50 Latin letters, so short rows that use it are split by some other
// rule.
constexpr LineGroupingConfig wide{0.5, 8.0, 25.0F};

TEST(LineGrouping, ClosesLinesAtTheirLimits) {
  // The space put between pieces does not count towards the width: "abcd" and "ef" make 2 + 1 = 3
  // and fit a limit of 3, although "abcd ef" has seven characters. The oversized piece has 52
  // letters, width 26, so it passes 25 on its own and is still kept whole. Times are taken from
  // the first and last piece as given, which lets an unsorted line end before it starts.
  const Case cases[] = {
      {"nothing", {}, wide, {}},
      {"comma ends the line",
       {{0.0, 0.5, "Hello,"}, {0.5, 1.0, "world"}},
       wide,
       {{0.0, 0.5, "Hello,"}, {0.5, 1.0, "world"}}},
      {"plain words join", {{0.0, 0.5, "Hello"}, {0.5, 1.0, "world"}}, wide, {{0.0, 1.0, "Hello world"}}},
      {"width 2 + 1 passes 2",
       {{0.0, 0.2, "你"}, {0.2, 0.4, "好"}, {0.4, 0.6, "吗"}},
       {0.5, 8.0, 2.0F},
       {{0.0, 0.4, "你好"}, {0.4, 0.6, "吗"}}},
      {"width exactly at the limit",
       {{0.0, 0.2, "你"}, {0.2, 0.4, "好"}, {0.4, 0.6, "吗"}},
       {0.5, 8.0, 3.0F},
       {{0.0, 0.6, "你好吗"}}},
      {"Latin counts half",
       {{0.0, 0.1, "abcd"}, {0.1, 0.2, "ef"}, {0.2, 0.3, "g"}},
       {0.5, 8.0, 3.0F},
       {{0.0, 0.2, "abcd ef"}, {0.2, 0.3, "g"}}},
      {"Hangul counts one",
       {{0.0, 0.1, "가나"}, {0.1, 0.2, "다"}},
       {0.5, 8.0, 2.0F},
       {{0.0, 0.1, "가나"}, {0.1, 0.2, "다"}}},
      {"Thai counts half", {{0.0, 0.1, "สวัส"}, {0.1, 0.2, "ดี"}}, {0.5, 8.0, 3.0F}, {{0.0, 0.2, "สวัสดี"}}},
      {"gap of exactly max_gap", {{0.0, 1.0, "one"}, {1.5, 2.0, "two"}}, wide, {{0.0, 2.0, "one two"}}},
      {"gap over max_gap", {{0.0, 1.0, "one"}, {1.51, 2.0, "two"}}, wide, {{0.0, 1.0, "one"}, {1.51, 2.0, "two"}}},
      {"duration exactly max_duration", {{0.0, 4.0, "one"}, {4.0, 8.0, "two"}}, wide, {{0.0, 8.0, "one two"}}},
      {"duration over max_duration",
       {{0.0, 4.0, "one"}, {4.0, 8.25, "two"}},
       wide,
       {{0.0, 4.0, "one"}, {4.0, 8.25, "two"}}},
      {"oversized piece stands alone",
       {{0.0, 0.5, "a"}, {0.5, 1.0, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"}, {1.0, 1.5, "b"}},
       wide,
       {{0.0, 0.5, "a"}, {0.5, 1.0, "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz"}, {1.0, 1.5, "b"}}},
      {"overlong piece stands alone",
       {{0.0, 9.0, "long"}, {9.0, 9.5, "next"}},
       wide,
       {{0.0, 9.0, "long"}, {9.0, 9.5, "next"}}},
      {"punctuation is read untrimmed",
       {{0.0, 0.5, "Hello, "}, {0.5, 1.0, "world"}},
       wide,
       {{0.0, 1.0, "Hello, world"}}},
      {"ideographic full stop ends, comma does not",
       {{0.0, 0.2, "好、"}, {0.2, 0.4, "走。"}, {0.4, 0.6, "来"}},
       wide,
       {{0.0, 0.4, "好、走。"}, {0.4, 0.6, "来"}}},
      {"full-width marks end lines",
       {{0.0, 0.2, "好！"}, {0.2, 0.4, "是？"}, {0.4, 0.6, "对："}, {0.6, 0.8, "嗯"}},
       wide,
       {{0.0, 0.2, "好！"}, {0.2, 0.4, "是？"}, {0.4, 0.6, "对："}, {0.6, 0.8, "嗯"}}},
      {"ellipsis and full-width full stop do not end",
       {{0.0, 0.2, "嗯…"}, {0.2, 0.4, "好．"}, {0.4, 0.6, "走"}},
       wide,
       {{0.0, 0.6, "嗯…好．走"}}},
      {"blank piece keeps its times", {{0.0, 0.5, "word"}, {0.5, 1.5, "  "}}, wide, {{0.0, 1.5, "word"}}},
      {"line of blanks has empty text", {{0.0, 0.5, " "}, {0.5, 1.0, "\t"}}, wide, {{0.0, 1.0, ""}}},
      {"pieces are not sorted", {{2.0, 2.5, "late"}, {0.0, 0.5, "early"}}, wide, {{2.0, 0.5, "late early"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(group_into_lines(c.pieces, c.config), c.lines) << c.name;
  }
}

// The Latin re-cutting limits: 13 words of width 2 fill 26 units exactly, the 14th opens a
// new line; the duration closes a line once a word ends past 3.2 s.
TEST(LineGrouping, ReCuttingLimits) {
  std::vector<WhisperWord> words;
  // The pauses are 0.02 s and the last word ends at 1.38 s, so only the width can close a line
  // here.
  for (int i = 0; i < 14; ++i) words.push_back({i * 0.1, i * 0.1 + 0.08, "word"});
  const auto by_width = group_into_lines(words, {0.28, 3.2, 26.0F});
  ASSERT_EQ(by_width.size(), 2u);
  // 13 words of 4 letters and the 12 spaces between them, 64 bytes.
  EXPECT_EQ(by_width[0].text.size(), 13 * 4 + 12u);
  EXPECT_EQ(by_width[1].text, "word");

  std::vector<WhisperWord> slow;
  // Twelve words of width 1 stay far below 26 and the pauses of 0.05 s below 0.28, which leaves
  // the duration as the only limit in reach.
  for (int i = 0; i < 12; ++i) slow.push_back({i * 0.3, i * 0.3 + 0.25, "go"});
  const auto by_duration = group_into_lines(slow, {0.28, 3.2, 26.0F});
  ASSERT_EQ(by_duration.size(), 2u);
  EXPECT_DOUBLE_EQ(by_duration[0].end, 9 * 0.3 + 0.25);  // the next word would end at 3.25 s
  EXPECT_DOUBLE_EQ(by_duration[1].start, 10 * 0.3);

  // With the gap limit below the pause, each word becomes a line of its own.
  const auto by_pause = group_into_lines(slow, {0.04, 3.2, 26.0F});  // every pause is 0.05 s
  EXPECT_EQ(by_pause.size(), slow.size());
}

}  // namespace
}  // namespace vexorant::commands::segmentation
