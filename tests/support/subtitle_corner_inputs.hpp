// Corners of real SRT files that two kinds of reader are pinned on: the general subtitle
// readers (SRT and WebVTT alike, since no input holds a header block), and the burn-in
// SRT reader. Each input carries what each reader gives, so that where the two agree and
// where they part (line breaks, markup, byte-order marks inside a block) is read off one
// row.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::test_support {

struct CornerCue {
  double start = 0.0;
  double end = 0.0;
  std::string text;
  // The burn-in reader's script text, kept only for a cue that carries formatting.
  std::optional<std::string> script = std::nullopt;
};

struct SubtitleCornerInput {
  const char* name;
  std::string text;
  // The general readers: text lines joined with "\n", tags stripped.
  std::vector<CornerCue> general;
  // The burn-in reader: text lines trimmed and joined with "\N", byte-order marks at line
  // starts gone, tags as overrides in the script text.
  std::vector<CornerCue> burn_in;
  TEST_CASE_PRINTS_NAME(SubtitleCornerInput, text)
};

inline const std::vector<SubtitleCornerInput>& subtitle_corner_inputs() {
  static const std::vector<SubtitleCornerInput> inputs{
      // To the general readers a mark in front of the timing line makes it none; the
      // burn-in reader drops marks at line starts, as files joined one after another hold.
      {"ByteOrderMarkBeforeTimingLine",
       "1\n\xEF\xBB\xBF"
       "00:00:01,000 --> 00:00:02,000\nlost\n\n\xEF\xBB\xBF"
       "2\n00:00:03,000 --> 00:00:04,000\nkept\n",
       {{3.0, 4.0, "kept"}},
       {{1.0, 2.0, "lost"}, {3.0, 4.0, "kept"}}},
      {"ByteOrderMarksInText",
       "00:00:01,000 --> 00:00:02,000\n\xEF\xBB\xBFmark\n\xEF\xBB\xBF\n",
       {{1.0, 2.0, "\xEF\xBB\xBFmark\n\xEF\xBB\xBF"}},
       {{1.0, 2.0, "mark"}}},
      {"ByteOrderMarksAtTextLineStarts",
       "1\n00:00:01,000 --> 00:00:02,000\n\xEF\xBB\xBF\xEF\xBB\xBFtext\n\xEF\xBB\xBF\n\xEF\xBB\xBF  "
       "\xEF\xBB\xBFkept\n",
       {{1.0, 2.0, "\xEF\xBB\xBF\xEF\xBB\xBFtext\n\xEF\xBB\xBF\n\xEF\xBB\xBF  \xEF\xBB\xBFkept"}},
       {{1.0, 2.0, "text\\N\xEF\xBB\xBFkept"}}},
      {"MarkAfterSpaceBeforeTimingLine",
       " \xEF\xBB\xBF"
       "00:00:01.000 --> 00:00:02.000\ncue\n",
       {},
       {}},
      {"MixedLineEnds",
       "1\r\n00:00:01,000 --> 00:00:02,000\rone\r\r\n2\n00:00:03,000 --> 00:00:04,000\r\ntwo\r\nlines\r",
       {{1.0, 2.0, "one"}, {3.0, 4.0, "two\nlines"}},
       {{1.0, 2.0, "one"}, {3.0, 4.0, "two\\Nlines"}}},
      {"StrayGreaterThanAndLongArrows",
       "00:00:01,000 --> 00:00:02,000 >\na > b\n\n"
       "00:00:03,000 -->> 00:00:04,000\nlost\n\n"
       "00:00:05,000 ---> 00:00:06,000\nlost\n\n"
       "00:00:07,000-->00:00:08,000-->x\nno spaces\n",
       {{1.0, 2.0, "a  b"}},
       {{1.0, 2.0, "a > b"}}},
      {"TagOverTwoLinesAndTagOnlyLines",
       "00:00:01,000 --> 00:00:02,000\nfirst <i\nclass>second\n<b>\n</b>\n",
       {{1.0, 2.0, "first second"}},
       {{1.0, 2.0, "first <i\\Nclass>second", "first <i\\Nclass>second{\\b1}{\\b0}"}}},
      {"TagOverTwoLines",
       "00:00:01,000 --> 00:00:02,000\nfirst <i\nclass>second\n",
       {{1.0, 2.0, "first second"}},
       {{1.0, 2.0, "first <i\\Nclass>second"}}},
      {"HoursPastNinetyNineAndFieldsPastTheirRange",
       "100:00:00,000 --> 100:00:01,500\nlong\n\n"
       "0:75:90.25 --> 99999999999999999999:00\nhuge\n",
       {{360000.0, 360001.5, "long"}, {4590.25, 6e21, "huge"}},
       {{360000.0, 360001.5, "long"}, {4590.25, 6e21, "huge"}}},
      {"CommaOrFullStopAndShortForms",
       "00:00:01.500 --> 00:00:02,5\na\n\n"
       "00:03,25 --> 00:04.\nb\n\n"
       "00:00:,5 --> 0:0:.75\nc\n\n"
       "00:00:01,5,0 --> 00:00:09,000\nbad\n\n"
       "00:00:1e1 --> 00:00:2E+1\ne\n\n"
       "0:0.10000000000000000000001 --> 0:0.30000000000000004\nlong digits\n",
       {{1.5, 2.5, "a"},
        {3.25, 4.0, "b"},
        {0.5, 0.75, "c"},
        {10.0, 20.0, "e"},
        {0.1, 0.30000000000000004, "long digits"}},
       {{1.5, 2.5, "a"},
        {3.25, 4.0, "b"},
        {0.5, 0.75, "c"},
        {10.0, 20.0, "e"},
        {0.1, 0.30000000000000004, "long digits"}}},
      {"NegativeAndSignedFields",
       "-00:00:01,000 --> 00:00:02,000\nnegative zero hours\n\n"
       "00:-01:00,000 --> +00:00:30,000\nnegative minutes\n\n"
       "- 00:00:01,000 --> 00:00:02,000\nsign apart\n",
       {{1.0, 2.0, "negative zero hours"}, {-60.0, 30.0, "negative minutes"}},
       {{1.0, 2.0, "negative zero hours"}, {-60.0, 30.0, "negative minutes"}}},
      {"UnicodeWhiteSpace",
       "\xC2\xA0"
       "00:00:01,000\xE3\x80\x80-->\xC2\xA0"
       "00:00:02,000\xE3\x80\x80"
       "align:start\n\xC2\xA0 text \xE2\x80\x83\n\xC2\x85\n"
       "00:00:03,000 --> 00:00:04,000\nafter a NEL line\n",
       {{1.0, 2.0, "text"}, {3.0, 4.0, "after a NEL line"}},
       {{1.0, 2.0, "text"}, {3.0, 4.0, "after a NEL line"}}},
      {"WhiteSpaceInsideTimesAndOddBytes",
       "00:00:01,\t000 --> 00:00:02,000\nlost\n\n"
       "00:00:03,000 --> 00:00:04,000\n\xFF\xFE bytes \xC3\n\n"
       "\xEF\xBC\x90:00:05,000 --> 00:00:06,000\nfullwidth digit\n",
       {{3.0, 4.0, "\xFF\xFE bytes \xC3"}},
       {{3.0, 4.0, "\xFF\xFE bytes \xC3"}}},
      {"ArrowOnlyAndNoFinalLineFeed",
       "-->\nx\n\n00:00:01,000 -->\nx\n\n00:00:01,000 --> 00:00:02,000\nlast",
       {{1.0, 2.0, "last"}},
       {{1.0, 2.0, "last"}}},
  };
  return inputs;
}

}  // namespace vexorant::test_support
