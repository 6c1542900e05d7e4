// Cutting long segments: limits by script and duration, break-point choice, fill cuts,
// piece times and the final order.
#include "commands/segmentation/split_long_segments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vexorant::commands::segmentation {
namespace {

using model::SubtitleSegment;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The piece texts of one cut segment.
std::vector<std::string> texts(const std::vector<SubtitleSegment>& segments) {
  std::vector<std::string> out;
  for (const SubtitleSegment& s : segments) out.push_back(s.text);
  return out;
}

TEST(SplitLongSegments, LimitsDependOnScriptAndDuration) {
  struct Case {
    std::string name;
    SubtitleSegment segment;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"25 CJK characters in 4.9 s", {0.0, 4.9, repeat("字", 25)}, 1},
      {"26 CJK characters in 4.9 s", {0.0, 4.9, repeat("字", 26)}, 2},
      {"50 Latin characters in 4 s", {0.0, 4.0, repeat("a", 50)}, 1},
      {"51 Latin characters in 4 s", {0.0, 4.0, repeat("a", 51)}, 2},
      {"exactly 5.0 s", {0.0, 5.0, "short text here"}, 1},
      {"5.01 s", {0.0, 5.01, "short text here"}, 2},
      {"12 s of 30 characters", {0.0, 12.0, repeat("abcde", 6)}, 3},
      {"13 of 25 visible are CJK", {0.0, 1.0, repeat("字", 13) + "  " + repeat("a", 12)}, 2},   // limit 25, n 27
      {"12 of 24 visible are CJK", {0.0, 1.0, repeat("字", 12) + "   " + repeat("a", 12)}, 1},  // limit 50
      {"kana and Hangul count as CJK", {0.0, 1.0, repeat("か", 13) + repeat("한", 13)}, 2},
      {"one character over 8 s", {0.0, 8.0, "A"}, 1},
      {"empty text over 8 s", {0.0, 8.0, ""}, 1},
  };
  for (const Case& c : cases) {
    const auto out = split_long_segments({c.segment});
    EXPECT_EQ(out.size(), c.pieces) << c.name;
    if (c.pieces == 1 && out.size() == 1) {
      EXPECT_EQ(out[0], c.segment) << c.name;
    }
  }
}

TEST(SplitLongSegments, BreakPointsNearestTheMiddleOfIdealPieces) {
  // 100 characters, spaces only, 8 s: two pieces of ideal length 50. The spaces ending at
  // 25 and 75 lie at the middles (the lower one wins the tie); the one at 50 lies on a
  // multiple of the ideal length and ranks behind them.
  std::string text = repeat("a", 100);
  text[24] = ' ';
  text[49] = ' ';
  text[74] = ' ';
  const auto out = split_long_segments({{10.0, 18.0, text}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (SubtitleSegment{10.0, 12.0, repeat("a", 24)}));
  EXPECT_EQ(out[1].start, 12.0);
  EXPECT_EQ(out[1].end, 18.0);
  EXPECT_EQ(out[1].text, text.substr(25));
}

TEST(SplitLongSegments, SentenceEndsBeatClausesAndClausesBeatSpaces) {
  const std::string text = "one two three four, five six seven. eight nine ten eleven twelve";  // 64 characters
  const auto out = split_long_segments({{0.0, 4.0, text}});
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{"one two three four, five six seven.", "eight nine ten eleven twelve"}));
}

TEST(SplitLongSegments, FirstAndLastCharactersNeverBreak) {
  const std::string text = "。" + repeat("字", 28) + "。";  // 30 characters, no inner break point
  const auto out = split_long_segments({{0.0, 3.0, text}});
  EXPECT_EQ(texts(out), (std::vector<std::string>{"。" + repeat("字", 14), repeat("字", 14) + "。"}));
}

TEST(SplitLongSegments, FillCutsAtMultiplesOfTheIdealLength) {
  // 60 characters without break points in 15 s: three pieces of 20.
  const auto even = split_long_segments({{0.0, 15.0, repeat("字", 60)}});
  ASSERT_EQ(even.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(even[i],
              (SubtitleSegment{5.0 * static_cast<double>(i), 5.0 * static_cast<double>(i + 1), repeat("字", 20)}));
  }

  // Four pieces of ideal length 25 with one break point ending at 72: the fill adds 50 and
  // 75, leaving a piece of 3 characters.
  std::string text = repeat("字", 71) + "，" + repeat("字", 28);
  const auto out = split_long_segments({{0.0, 10.0, text}});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].text, repeat("字", 50));
  EXPECT_EQ(out[1].text, repeat("字", 21) + "，");
  EXPECT_EQ(out[2].text, repeat("字", 3));
  EXPECT_EQ(out[3].text, repeat("字", 25));
  EXPECT_DOUBLE_EQ(out[1].start, 5.0);
  EXPECT_DOUBLE_EQ(out[2].start, 7.2);
  EXPECT_DOUBLE_EQ(out[3].start, 7.5);
  EXPECT_EQ(out[3].end, 10.0);
}

TEST(SplitLongSegments, PieceTimesAreProportionalAndBlankPiecesLeaveGaps) {
  const auto halves = split_long_segments({{100.0, 110.0, repeat("x", 40)}});
  EXPECT_EQ(halves, (std::vector<SubtitleSegment>{{100.0, 105.0, repeat("x", 20)}, {105.0, 110.0, repeat("x", 20)}}));

  // Three pieces of "abc,   def" in 15 s: cuts after the comma and after two spaces; the
  // piece of two spaces is dropped and its 3 seconds stay uncovered.
  const auto gap = split_long_segments({{0.0, 15.0, "abc,   def"}});
  EXPECT_EQ(gap, (std::vector<SubtitleSegment>{{0.0, 6.0, "abc,"}, {9.0, 15.0, "def"}}));
}

TEST(SplitLongSegments, OutputIsSortedByStart) {
  const auto out = split_long_segments({{20.0, 21.0, "later"}, {0.0, 10.0, repeat("y", 20)}, {20.0, 22.0, "tie"}});
  EXPECT_EQ(
      out, (std::vector<SubtitleSegment>{
               {0.0, 5.0, repeat("y", 10)}, {5.0, 10.0, repeat("y", 10)}, {20.0, 21.0, "later"}, {20.0, 22.0, "tie"}}));
}

TEST(SplitLongSegments, AbsurdTimesStayBounded) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto huge = split_long_segments({{0.0, 1e300, "some words to cut"}});
  EXPECT_FALSE(huge.empty());
  EXPECT_LE(huge.size(), 17u);
  const auto infinite = split_long_segments({{0.0, inf, "some words, to cut"}});
  EXPECT_FALSE(infinite.empty());
  const auto not_a_number = split_long_segments({{nan, 3.0, repeat("z", 60)}});
  EXPECT_EQ(not_a_number.size(), 2u);
}

}  // namespace
}  // namespace vexorant::commands::segmentation
