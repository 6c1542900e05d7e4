// The transcription's SRT, WebVTT and text bodies, and the splitting of spaced Chinese.
#include "commands/transcription_core/transcription_writers.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "commands/transcription_core/cjk_split.hpp"

namespace vexorant::commands::transcription_core {
namespace {

using model::SubtitleSegment;

TEST(TranscriptionWriters, TimesAreRoundedOnceToWholeMilliseconds) {
  const std::pair<double, const char*> cases[] = {
      {1.0625, "00:00:01,063"},       {1.9996, "00:00:02,000"},   {120.1725, "00:02:00,173"},   {-0.3, "00:00:00,000"},
      {std::nan(""), "00:00:00,000"}, {3723.004, "01:02:03,004"}, {360'000.0, "100:00:00,000"},
  };
  for (const auto& [time, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(transcription_segments_to_srt({{time, time, "x"}}),
              std::string("1\n") + text + " --> " + text + "\nx\n\n");
  }
}

TEST(TranscriptionWriters, SrtSplitsSpacedChineseAndWebVttDoesNot) {
  const std::vector<SubtitleSegment> segments = {{0.0, 1.5, "  Hello there \n"}, {10.0, 12.0, "你好 世界"}};
  EXPECT_EQ(transcription_segments_to_srt(segments),
            "1\n00:00:00,000 --> 00:00:01,500\nHello there\n\n"
            "2\n00:00:10,000 --> 00:00:11,000\n你好\n\n"
            "3\n00:00:11,000 --> 00:00:12,000\n世界\n\n");
  EXPECT_EQ(transcription_segments_to_vtt(segments),
            "WEBVTT\n\n"
            "00:00:00.000 --> 00:00:01.500\nHello there\n\n"
            "00:00:10.000 --> 00:00:12.000\n你好 世界\n\n");
  EXPECT_EQ(transcription_segments_to_srt({}), "");
  EXPECT_EQ(transcription_segments_to_vtt({}), "WEBVTT\n\n");
}

TEST(TranscriptionWriters, PlainTextJoinsTrimmedTextsWithOneBlank) {
  EXPECT_EQ(segments_to_text({{0, 1, " one "}, {1, 2, ""}, {2, 3, "two\n"}}), "one  two");
  EXPECT_EQ(segments_to_text({}), "");
}

struct SplitCase {
  const char* name;
  SubtitleSegment segment;
  std::vector<SubtitleSegment> pieces;
};

TEST(CjkSplit, OneSegmentPerBlankSeparatedPiece) {
  const SplitCase cases[] = {
      {"TwoWordsShareEvenly", {10.0, 12.0, "你好 世界"}, {{10.0, 11.0, "你好"}, {11.0, 12.0, "世界"}}},
      {"SharesFollowTheCharacters", {0.0, 9.0, "你好吗 Python"}, {{0.0, 3.0, "你好吗"}, {3.0, 9.0, "Python"}}},
      {"EmptyPiecesAreDropped", {0.0, 4.0, "  中文   字幕 "}, {{0.0, 2.0, "中文"}, {2.0, 4.0, "字幕"}}},
      {"ExtensionBIdeographs", {0.0, 2.0, "\xF0\xA0\x80\x80 a"}, {{0.0, 1.0, "\xF0\xA0\x80\x80"}, {1.0, 2.0, "a"}}},
      {"ChineseWithoutBlanksStays", {0.0, 2.0, " 你好世界 "}, {{0.0, 2.0, " 你好世界 "}}},
      {"LatinWithBlanksStays", {0.0, 2.0, "hello world"}, {{0.0, 2.0, "hello world"}}},
      {"KanaIsNoIdeograph", {0.0, 2.0, "こんにちは せかい"}, {{0.0, 2.0, "こんにちは せかい"}}},
      {"OnePieceStays", {0.0, 2.0, "中文 "}, {{0.0, 2.0, "中文 "}}},
      {"OtherWhiteSpaceDoesNotSplit", {0.0, 2.0, "中文\t字幕"}, {{0.0, 2.0, "中文\t字幕"}}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto pieces = split_spaced_cjk_segments({c.segment});
    ASSERT_EQ(pieces.size(), c.pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_EQ(pieces[i].text, c.pieces[i].text);
      EXPECT_DOUBLE_EQ(pieces[i].start, c.pieces[i].start);
      EXPECT_DOUBLE_EQ(pieces[i].end, c.pieces[i].end);
    }
  }
}

TEST(CjkSplit, ATimeThatIsNotANumberGivesWayToTheSegmentEnd) {
  const auto pieces = split_spaced_cjk_segments({{std::nan(""), 2.0, "你好 世界"}});
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_TRUE(std::isnan(pieces[0].start));
  EXPECT_EQ(pieces[0].end, 2.0);
  EXPECT_EQ(pieces[1].start, 2.0);
  EXPECT_EQ(pieces[1].end, 2.0);
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
