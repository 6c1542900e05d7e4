// The spacing rule between pieces of cue text, and the cut of a cue list into hour chunks.
#include "commands/video_transcript/transcript_text.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::commands::video_transcript {
namespace {

// Checks the text helpers that the transcript is built with: joining two pieces of cue text,
// cutting a cue list at hour boundaries, and splitting or collapsing lines. The joining cases are
// a parameter table, where each entry gives the text so far, the next piece and the exact result.
// The chunk tests build segments from end times alone and compare the ends in each chunk, since
// the cut depends on nothing else.
struct JoinCase {
  const char* name;
  std::string running;
  std::string piece;
  std::string expected;
  TEST_CASE_PRINTS_NAME(JoinCase)
};

class JoinCueTextsTest : public ::testing::TestWithParam<JoinCase> {};

// join_cue_texts appends to its first argument in place, so the test works on a copy of the
// constant parameter.
TEST_P(JoinCueTextsTest, JoinsWithTheSpacingRule) {
  std::string running = GetParam().running;
  join_cue_texts(running, GetParam().piece);
  EXPECT_EQ(running, GetParam().expected);
}

// A space is added between words, and also where CJK text meets digits, as in "价格 100%". None is
// added between two CJK characters, before a closing mark, after an opening one or after a
// full-width closing one. When either side is blank the pieces are simply put together.
INSTANTIATE_TEST_SUITE_P(Cases, JoinCueTextsTest,
                         ::testing::Values(JoinCase{"LatinWords", "Hello", "world.", "Hello world."},
                                           JoinCase{"CjkRunsOn", "你好", "世界", "你好世界"},
                                           JoinCase{"KanaAndHangulAreCjk", "こんにちは", "한국", "こんにちは한국"},
                                           JoinCase{"CjkBesideDigits", "价格", "100%", "价格 100%"},
                                           JoinCase{"NoSpaceBeforeClosingMark", "Hello", ")", "Hello)"},
                                           JoinCase{"NoSpaceAfterOpeningMark", "(", "note", "(note"},
                                           JoinCase{"NoSpaceAfterFullWidthClosingMark", "好，", "OK", "好，OK"},
                                           JoinCase{"NoSpaceBeforeFullWidthClosingMark", "OK", "。", "OK。"},
                                           JoinCase{"CurlyQuoteOpens", "“", "Hi", "“Hi"},
                                           JoinCase{"EmptyRunningTakesPieceAsItIs", "", "  lead", "  lead"},
                                           JoinCase{"BlankRunningGetsNoSpace", "   ", "word", "   word"},
                                           JoinCase{"BlankPieceGetsNoSpace", "word", "  ", "word  "},
                                           // The characters that meet are found past trailing and leading white space.
                                           JoinCase{"WhiteSpaceAroundIsKept", "end\u3000", " start",
                                                    "end\u3000  start"},
                                           JoinCase{"TrailingSpaceBeforeCjk", "你好 ", "世界", "你好 世界"},
                                           JoinCase{"MultiByteLastCharacter", "café", "ok", "café ok"},
                                           JoinCase{"ClosingBracketBeforeWord", "(a)", "b", "(a) b"}),
                         test_support::CaseName{});

// The start is set one second before the end just to form a plausible cue.
model::SubtitleSegment ending_at(double end) { return {end - 1.0, end, "cue"}; }

// Reduces each chunk to its end times, so that a failed comparison prints plain numbers. Inside
// the loop the name chunk_ends means the inner vector, not this function.
std::vector<std::vector<double>> chunk_ends(const std::vector<double>& ends) {
  std::vector<model::SubtitleSegment> segments;
  for (double end : ends) segments.push_back(ending_at(end));
  std::vector<std::vector<double>> result;
  for (const auto& chunk : split_segments_into_hour_chunks(segments)) {
    std::vector<double> chunk_ends;
    for (const auto& segment : chunk) chunk_ends.push_back(segment.end);
    result.push_back(chunk_ends);
  }
  return result;
}

// The boundary begins at 3600 and a segment ending after it closes the current chunk. With ends
// 100, 9000 and 9100, 9000 closes the first chunk and moves the boundary to 7200, which 9100 also
// passes. A late first segment has no chunk to close, so the boundary stays at 3600: after 5000,
// the end 5100 still starts a new chunk.
TEST(HourChunksTest, CutsWhereSegmentsEndAfterTheBoundary) {
  using Chunks = std::vector<std::vector<double>>;
  const struct {
    const char* name;
    std::vector<double> ends;
    Chunks expected;
  } cases[] = {
      {"Empty", {}, {}},
      {"AllWithinTheFirstHour", {10.0, 200.0, 3599.0}, {{10.0, 200.0, 3599.0}}},
      {"EndOnTheBoundaryStays", {100.0, 3600.0, 3600.5}, {{100.0, 3600.0}, {3600.5}}},
      // The boundary grows one hour per closed chunk, whatever the gap.
      {"LongGapClosesOneChunkPerSegment", {100.0, 9000.0, 9100.0}, {{100.0}, {9000.0}, {9100.0}}},
      {"LateFirstSegmentStaysFirst", {5000.0, 5100.0, 7300.0}, {{5000.0}, {5100.0}, {7300.0}}},
      {"TwoHours", {1000.0, 3700.0, 7000.0, 7300.0}, {{1000.0}, {3700.0, 7000.0}, {7300.0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk_ends(c.ends), c.expected) << c.name;
}

// Whole segments are compared, so start times and the line break inside "a\nb" must survive the
// cut. The second cue starts exactly at 3600 but ends later, which puts it in the next chunk.
TEST(HourChunksTest, ChunksHoldCopiesOfTheSegments) {
  const std::vector<model::SubtitleSegment> segments = {{0.0, 1.5, "a\nb"}, {3600.0, 3601.0, "c"}};
  const auto chunks = split_segments_into_hour_chunks(segments);
  ASSERT_EQ(chunks.size(), 2U);
  EXPECT_EQ(chunks[0], std::vector<model::SubtitleSegment>{segments[0]});
  EXPECT_EQ(chunks[1], std::vector<model::SubtitleSegment>{segments[1]});
}

// A "\r\n" pair counts as one break. A final break ends the last line without opening another, so
// "\n" is one empty line and an empty text has none. Collapsing also covers Unicode spaces such as
// U+00A0, U+3000 and U+2028, and removes them at both ends.
TEST(LineTextTest, BreaksLinesAndCollapsesWhiteSpace) {
  EXPECT_EQ(normalize_line_breaks("a\r\nb\rc\n\r\n"), "a\nb\nc\n\n");
  EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(split_lines("\n"), std::vector<std::string_view>{""});
  EXPECT_EQ(collapse_white_space("  big \t\u00a0 world\u3000 "), "big world");
  EXPECT_EQ(collapse_white_space(" \u2028 "), "");
}

}  // namespace
}  // namespace vexorant::commands::video_transcript
