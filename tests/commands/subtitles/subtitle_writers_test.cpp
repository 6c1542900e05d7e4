// SRT and WebVTT file texts: block layout, clock times with their carries and saturation,
// and cue texts written exactly as stored.
#include "commands/subtitles/subtitle_writers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vexorant::commands::subtitles {
namespace {

using model::SubtitleSegment;

TEST(SubtitleWriters, OneCueInBothFormats) {
  const std::vector<SubtitleSegment> cues{{0.0, 1.5, "Hello"}};
  EXPECT_EQ(segments_to_srt(cues), "1\n00:00:00,000 --> 00:00:01,500\nHello\n\n");
  EXPECT_EQ(segments_to_vtt(cues), "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello\n\n");
}

TEST(SubtitleWriters, EmptyListGivesEmptyOrHeaderOnly) {
  EXPECT_EQ(segments_to_srt({}), "");
  EXPECT_EQ(segments_to_vtt({}), "WEBVTT\n\n");
}

TEST(SubtitleWriters, ClockTimes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double seconds;
    std::string srt;
  };
  const Case cases[] = {
      {3600.0 + 120.0 + 5.25, "01:02:05,250"},
      {360000.0, "100:00:00,000"},  // no clamp at 99 hours
      {1.9996, "00:00:02,000"},     // 1000 ms carries into the seconds
      {59.9996, "00:01:00,000"},    // and on into the minutes
      {3599.9996, "01:00:00,000"},  // and into the hours
      {1.0625, "00:00:01,063"},     // 62.5 ms: halves round away from zero
      {0.0004, "00:00:00,000"},
      {-3.5, "00:00:00,000"},  // negative times print as zeros
      {nan, "00:00:00,000"},
      {3600.0 * 1125899906842624.0, "4294967295:00:00,000"},  // 2^50 hours saturate
  };
  for (const Case& c : cases) {
    const std::vector<SubtitleSegment> cue{{c.seconds, c.seconds, "x"}};
    EXPECT_EQ(segments_to_srt(cue), "1\n" + c.srt + " --> " + c.srt + "\nx\n\n") << c.seconds;
    std::string vtt = c.srt;
    vtt[vtt.size() - 4] = '.';
    EXPECT_EQ(segments_to_vtt(cue), "WEBVTT\n\n" + vtt + " --> " + vtt + "\nx\n\n") << c.seconds;
  }
}

TEST(SubtitleWriters, CuesAreWrittenAsStoredAndCountedInOrder) {
  const std::vector<SubtitleSegment> cues{
      {5.0, 6.0, "first line\nsecond line"},
      {2.0, 3.0, ""},           // empty text still gets its block
      {4.0, 3.5, " <i>x</i>"},  // reversed times and markup written unchanged
  };
  EXPECT_EQ(segments_to_srt(cues),
            "1\n00:00:05,000 --> 00:00:06,000\nfirst line\nsecond line\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\n\n\n"
            "3\n00:00:04,000 --> 00:00:03,500\n <i>x</i>\n\n");
  EXPECT_EQ(segments_to_vtt(cues),
            "WEBVTT\n\n"
            "00:00:05.000 --> 00:00:06.000\nfirst line\nsecond line\n\n"
            "00:00:02.000 --> 00:00:03.000\n\n\n"
            "00:00:04.000 --> 00:00:03.500\n <i>x</i>\n\n");
}

}  // namespace
}  // namespace vexorant::commands::subtitles
