// Cue reading for burn-in: clock times, SRT and WebVTT blocks, and ASS dialogue rows.
#include "commands/subtitle_burn/burn_cues.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using Cues = std::vector<SubtitleBurnCue>;

struct ClockCase {
  const char* text;
  std::optional<double> seconds;
};

TEST(ParseClockTime, ReadsTwoOrThreeDecimalFields) {
  const ClockCase cases[] = {
      {"00:00:01,500", 1.5},
      {"01:02.25", 62.25},
      {"1:2:3", 3723.0},
      {"90:00", 5400.0},
      {" 00:01.000\t", 1.0},
      {"0:1.5:0", 90.0},
      {"-1:30", -30.0},
      {"0:1e1", 10.0},
      {"0:.5", 0.5},
      {"0:5.", 5.0},
      {"+1:00", 60.0},
      {"12.5", std::nullopt},
      {"00:00:00:01", std::nullopt},
      {"00: 01", std::nullopt},
      {"00::01", std::nullopt},
      {"0:inf", std::nullopt},
      {"0:N/A", std::nullopt},
      {"", std::nullopt},
      {"0:1e", std::nullopt},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_clock_time(c.text), c.seconds);
  }
}

struct ReaderCase {
  const char* name;
  Cues (*read)(std::string_view);
  std::string text;
  Cues cues;
  TEST_CASE_PRINTS_NAME(ReaderCase, text)
};

class BurnCueReaders : public testing::TestWithParam<ReaderCase> {};

TEST_P(BurnCueReaders, GiveTheCuesInFileOrder) { EXPECT_EQ(GetParam().read(GetParam().text), GetParam().cues); }

INSTANTIATE_TEST_SUITE_P(
    Srt, BurnCueReaders,
    testing::Values(
        ReaderCase{"CrLfLikeLf",
                   read_srt_burn_cues,
                   "1\r\n00:00:01,500 --> 00:00:04,000\r\n  Hello \r\nworld\r\n\r\n2\r\n00:00:05,000 --> "
                   "00:00:06,000\r\nagain\r\n",
                   {{1.5, 4.0, "Hello\\Nworld"}, {5.0, 6.0, "again"}}},
        ReaderCase{
            "LoneCarriageReturnsGiveNothing", read_srt_burn_cues, "1\r00:00:01,000 --> 00:00:02,000\rtext\r\r", {}},
        ReaderCase{"NoCounterAndBoxCoordinates",
                   read_srt_burn_cues,
                   "00:00:01,000 --> 00:00:02,000 X1:10 X2:20\nshort --> arrow stays text\n",
                   {{1.0, 2.0, "short --> arrow stays text"}}},
        ReaderCase{"BlankLineEndsTheCue",
                   read_srt_burn_cues,
                   "1\n00:00:01,000 --> 00:00:02,000\nfirst\n\nlost line\n\n\n2\n00:00:03,000 --> 00:00:04,000\nnext",
                   {{1.0, 2.0, "first"}, {3.0, 4.0, "next"}}},
        ReaderCase{"EqualReversedAndUnreadableTimesGiveNoCue",
                   read_srt_burn_cues,
                   "1\n00:00:05,000 --> 00:00:05,000\nsame\n\n2\n00:00:06,000 --> 00:00:05,000\nreversed\n\n"
                   "3\nsoon --> 00:00:07,000\nbad\n\n4\n00:00:08,000 -->\nno end\n\n5\n00:00:09,000 --> 00:00:10,000\n",
                   {}},
        ReaderCase{"ByteOrderMarkBeforeCounterOrTimingLine",
                   read_srt_burn_cues,
                   "\xEF\xBB\xBF"
                   "1\n00:00:01,000 --> 00:00:02,000\nkept\n\n"
                   "\xEF\xBB\xBF"
                   "00:00:03,000 --> 00:00:04,000\nlost",
                   {{1.0, 2.0, "kept"}}}),
    test_support::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    Vtt, BurnCueReaders,
    testing::Values(ReaderCase{"SettingsIdentifiersAndSkippedBlocks",
                               read_vtt_burn_cues,
                               "\xEF\xBB\xBFWEBVTT\n\nNOTE a comment\n00:00:00.500 --> 00:00:00.900\nhidden\n\n"
                               "REGION\nid:fred\nwidth:40%\n\nSTYLE\n::cue { color: red }\n\n"
                               "intro\n00:01.000 --> 00:04.000 align:start position:10%\n<v Bob>Hi</v>\nthere\n\n"
                               "00:05.000 --> 00:06.000\nnote lower-case is text\n",
                               {{1.0, 4.0, "<v Bob>Hi</v>\\Nthere"}, {5.0, 6.0, "note lower-case is text"}}},
                    ReaderCase{"HeaderOnly", read_vtt_burn_cues, "WEBVTT\r\n\r\n", {}}),
    test_support::CaseName{});

constexpr const char* kEventsFormat =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

INSTANTIATE_TEST_SUITE_P(
    Ass, BurnCueReaders,
    testing::Values(
        ReaderCase{"StandardRowsKeepTheirCommas",
                   read_ass_cues,
                   std::string("[Script Info]\r\nTitle: x\r\n\r\n[V4+ Styles]\r\nFormat: Name, Start, End, Text\r\n"
                               "Dialogue: 0,0:00:09.00,0:00:10.00,styles are not events\r\n\r\n[Events]\r\n") +
                       kEventsFormat +
                       "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world, again\r\n"
                       "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,a comment\r\n",
                   {{1.0, 2.5, "Hello, world, again"}}},
        ReaderCase{"OverrideBlocksAndBreaks",
                   read_ass_cues,
                   std::string("[events]\n") + kEventsFormat +
                       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}one{\\i0}\\Ntwo\\hthree\\nfour}\n"
                       "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,{\\pos(1,2)}{\\b1}\n"
                       "Dialogue: 0,0:00:05.00,0:00:05.00,Default,,0,0,0,,equal times\n"
                       "Dialogue: 0,0:00:06.00,0:00:07.00,Default,,0,0,0,,  spaced {unclosed rest\n",
                   {{1.0, 2.0, "one\ntwo three\nfour"}, {6.0, 7.0, "  spaced "}}},
        ReaderCase{"ColumnsByNameLastPositionCounts",
                   read_ass_cues,
                   "[Events]\nDialogue: 0,0:00:00.00,0:00:01.00,before any format\n"
                   "Format: Text, Start, End, Start\nDialogue: text first, 0:00:09.00, 0:00:03.00, 0:00:01.00\n",
                   {{1.0, 3.0, "text first"}}},
        ReaderCase{"LongerHeaderClosesTheSection",
                   read_ass_cues,
                   std::string("[Events]\n") + kEventsFormat + "[Events]x\n" +
                       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,outside\n",
                   {}},
        ReaderCase{"NoTextColumn",
                   read_ass_cues,
                   "[Events]\nFormat: Layer, Start, End\nDialogue: 0,0:00:01.00,0:00:02.00\n",
                   {}}),
    test_support::CaseName{});

TEST(ParseBurnCueBlock, IgnoresLinesBeforeTheTimingLineAndTrimsTextLines) {
  EXPECT_EQ(parse_burn_cue_block("\n id\r\n 7 \n00:00:01.000 --> 00:00:02.000 line:0\n  a  \n\n b\n"),
            (SubtitleBurnCue{1.0, 2.0, "a\\Nb"}));
  EXPECT_EQ(parse_burn_cue_block("no timing line\nat all"), std::nullopt);
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
