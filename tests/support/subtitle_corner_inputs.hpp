// Corners of real subtitle files that both kinds of reader are pinned on: the general
// subtitle readers and the burn-in cue readers. Both cut a file into the same blocks and
// read the same times and text lines; the markup beside the tags is where they part:
// the general SRT reader keeps entities and braces as written, the general WebVTT reader
// decodes WebVTT's escapes, and the burn-in draws entities as their characters, takes
// "{\...}" blocks for formatting and leaves ruby readings out. The burn-in SRT and WebVTT
// readers join the lines with "\N" where the general readers use "\n", and keep a
// script text for a cue that carries formatting.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_names.hpp"

namespace vexorant::test_support {

struct CornerCue {
  double start = 0.0;
  double end = 0.0;
  // As the general SRT reader reads it (the general WebVTT reader for a WebVTT-only
  // input, the general ASS reader for a script), the lines joined with "\n".
  std::string text;
  // The burn-in reader's script text, kept only for a cue that carries formatting.
  std::optional<std::string> script = std::nullopt;
  // Where the general WebVTT reader reads the text otherwise (its escapes decoded).
  std::optional<std::string> webvtt_text = std::nullopt;
  // Where the burn-in draws other words, the lines joined with "\n".
  std::optional<std::string> drawn = std::nullopt;
};

// Which readers an input is given to.
enum class CornerFormat {
  SrtOrVtt,  // no header block: the SRT and the WebVTT readers of both kinds
  Vtt,       // the WebVTT readers of both kinds
  Ass,       // the general ASS reader and the burn-in's
};

struct SubtitleCornerInput {
  const char* name;
  std::string text;
  std::vector<CornerCue> cues;
  CornerFormat format = CornerFormat::SrtOrVtt;
  TEST_CASE_PRINTS_NAME(SubtitleCornerInput, text)
};

// The cues as the general WebVTT reader gives them.
inline std::vector<CornerCue> webvtt_corner_cues(const SubtitleCornerInput& input) {
  std::vector<CornerCue> cues = input.cues;
  for (CornerCue& cue : cues) cue.text = cue.webvtt_text.value_or(cue.text);
  return cues;
}

// The cues as the burn-in readers give them: SRT and WebVTT lines joined with "\N", ASS
// lines with line feeds as the general reader joins them. A cue that draws nothing is
// none.
inline std::vector<CornerCue> burn_in_corner_cues(const SubtitleCornerInput& input) {
  std::vector<CornerCue> cues;
  for (CornerCue cue : input.cues) {
    cue.text = cue.drawn.value_or(cue.text);
    if (!cue.text.empty()) cues.push_back(std::move(cue));
  }
  if (input.format == CornerFormat::Ass) return cues;
  for (CornerCue& cue : cues) {
    std::string joined;
    for (const char c : cue.text) {
      if (c == '\n') {
        joined += "\\N";
      } else {
        joined += c;
      }
    }
    cue.text = std::move(joined);
  }
  return cues;
}

// A caption export as video sites write it: cue after cue without a blank line between,
// each timing line with its cue settings. Burned and translated end to end too.
inline constexpr std::string_view kCaptionExportWithoutBlankLines =
    "WEBVTT\nKind: captions\nLanguage: en\n\n"
    "00:00:01.000 --> 00:00:02.500 align:start position:0%\nso we went down\n"
    "00:00:02.500 --> 00:00:04.080 align:start position:0%\nto the <c.colorE5E5E5>river</c>\n"
    "00:00:04.080 --> 00:00:05.069 align:start position:0%\nand it was gone\n";

inline const std::vector<SubtitleCornerInput>& subtitle_corner_inputs() {
  static const std::vector<SubtitleCornerInput> inputs{
      // Byte-order marks and white space at a line start, in any mix, are no part of it,
      // as files joined one after another hold them.
      {"ByteOrderMarkBeforeTimingLine",
       "1\n\xEF\xBB\xBF"
       "00:00:01,000 --> 00:00:02,000\njoined\n\n\xEF\xBB\xBF"
       "2\n00:00:03,000 --> 00:00:04,000\nkept\n",
       {{1.0, 2.0, "joined"}, {3.0, 4.0, "kept"}}},
      {"ByteOrderMarksInText", "00:00:01,000 --> 00:00:02,000\n\xEF\xBB\xBFmark\n\xEF\xBB\xBF\n", {{1.0, 2.0, "mark"}}},
      {"ByteOrderMarksAtTextLineStarts",
       "1\n00:00:01,000 --> 00:00:02,000\n\xEF\xBB\xBF\xEF\xBB\xBFtext\n\xEF\xBB\xBF\n\xEF\xBB\xBF  "
       "\xEF\xBB\xBFkept\n",
       {{1.0, 2.0, "text\nkept"}}},
      {"MarkAfterSpaceBeforeTimingLine",
       " \xEF\xBB\xBF"
       "00:00:01.000 --> 00:00:02.000\ncue\n",
       {{1.0, 2.0, "cue"}}},
      {"MixedLineEnds",
       "1\r\n00:00:01,000 --> 00:00:02,000\rone\r\r\n2\n00:00:03,000 --> 00:00:04,000\r\ntwo\r\nlines\r",
       {{1.0, 2.0, "one"}, {3.0, 4.0, "two\nlines"}}},
      {"StrayGreaterThanAndLongArrows",
       "00:00:01,000 --> 00:00:02,000 >\na > b\n\n"
       "00:00:03,000 -->> 00:00:04,000\nlost\n\n"
       "00:00:05,000 ---> 00:00:06,000\nlost\n\n"
       "00:00:07,000-->00:00:08,000-->x\nno spaces\n",
       {{1.0, 2.0, "a > b"}}},
      // No tag spans two lines: each line's markup is read on its own.
      {"TagOverTwoLinesAndTagOnlyLines",
       "00:00:01,000 --> 00:00:02,000\nfirst <i\nclass>second\n<b>\n</b>\n",
       {{1.0, 2.0, "first <i\nclass>second", "first <i\\Nclass>second{\\b1}{\\b0}"}}},
      {"TagOverTwoLines",
       "00:00:01,000 --> 00:00:02,000\nfirst <i\nclass>second\n",
       {{1.0, 2.0, "first <i\nclass>second"}}},
      {"HoursPastNinetyNineAndFieldsPastTheirRange",
       "100:00:00,000 --> 100:00:01,500\nlong\n\n"
       "0:75:90.25 --> 99999999999999999999:00\nhuge\n",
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
        {0.1, 0.30000000000000004, "long digits"}}},
      {"NegativeAndSignedFields",
       "-00:00:01,000 --> 00:00:02,000\nnegative zero hours\n\n"
       "00:-01:00,000 --> +00:00:30,000\nnegative minutes\n\n"
       "- 00:00:01,000 --> 00:00:02,000\nsign apart\n",
       {{1.0, 2.0, "negative zero hours"}, {-60.0, 30.0, "negative minutes"}}},
      {"UnicodeWhiteSpace",
       "\xC2\xA0"
       "00:00:01,000\xE3\x80\x80-->\xC2\xA0"
       "00:00:02,000\xE3\x80\x80"
       "align:start\n\xC2\xA0 text \xE2\x80\x83\n\xC2\x85\n"
       "00:00:03,000 --> 00:00:04,000\nafter a NEL line\n",
       {{1.0, 2.0, "text"}, {3.0, 4.0, "after a NEL line"}}},
      {"WhiteSpaceInsideTimesAndOddBytes",
       "00:00:01,\t000 --> 00:00:02,000\nlost\n\n"
       "00:00:03,000 --> 00:00:04,000\n\xFF\xFE bytes \xC3\n\n"
       "\xEF\xBC\x90:00:05,000 --> 00:00:06,000\nfullwidth digit\n",
       {{3.0, 4.0, "\xFF\xFE bytes \xC3"}}},
      {"ArrowOnlyAndNoFinalLineFeed",
       "-->\nx\n\n00:00:01,000 -->\nx\n\n00:00:01,000 --> 00:00:02,000\nlast",
       {{1.0, 2.0, "last"}}},
      // Exports that write cue after cue without a blank line: a whole timing line begins
      // the next cue, with the counter before it; a text line that only holds an arrow,
      // or a time and an arrow among words, stays text. Counters may be missing or out of
      // order.
      {"SrtExportWithoutBlankLines",
       "7\n00:00:01,000 --> 00:00:02,000\none\n3\n00:00:02,000 --> 00:00:03,000\ntwo\n"
       "00:00:03,000 --> 00:00:04,000\nno counter\n12\n00:00:04,000 --> 00:00:05,000 X1:10 X2:20\n"
       "text with --> an arrow\nat 00:00:05,000 --> 00:00:06,000 said\n"
       "00:00:06,000 --> 00:00:07,000 not settings\n",
       {{1.0, 2.0, "one"},
        {2.0, 3.0, "two"},
        {3.0, 4.0, "no counter"},
        {4.0, 5.0,
         "text with --> an arrow\nat 00:00:05,000 --> 00:00:06,000 said\n00:00:06,000 --> 00:00:07,000 not settings"}}},
      {"CaptionExportWithoutBlankLines",
       std::string(kCaptionExportWithoutBlankLines),
       {{1.0, 2.5, "so we went down"}, {2.5, 4.08, "to the river"}, {4.08, 5.069, "and it was gone"}},
       CornerFormat::Vtt},
      {"CueRightAfterTheWebVttLine",
       "\xEF\xBB\xBFWEBVTT\n00:00:01.000 --> 00:00:02.000\nHello\n00:00:02.000 --> 00:00:03.000\nthere\n",
       {{1.0, 2.0, "Hello"}, {2.0, 3.0, "there"}},
       CornerFormat::Vtt},
      // A "<" or ">" that opens or closes no tag is text; the spaces beside a tag go with
      // the line's ends. An SRT's entities are its author's text; WebVTT escapes with them,
      // and burn-in draws their characters.
      {"LessThanAndGreaterThanAsText",
       "00:00:01,000 --> 00:00:02,000\n2<3,5>1,4<6\n<\n>\nx < y <3 >_<\n",
       {{1.0, 2.0, "2<3,5>1,4<6\n<\n>\nx < y <3 >_<"}}},
      {"Entities",
       "00:00:01,000 --> 00:00:02,000\nTom &amp; Jerry&nbsp;&nbsp;\n&lt;i&gt; &quot;hi&quot; &#233;t&#xE9; &bogus; "
       "AT&T\n\n"
       "00:00:03,000 --> 00:00:04,000\nTom&nbsp;&amp;&nbsp;Jerry\n",
       {{1.0, 2.0, "Tom &amp; Jerry&nbsp;&nbsp;\n&lt;i&gt; &quot;hi&quot; &#233;t&#xE9; &bogus; AT&T", std::nullopt,
         "Tom & Jerry\n<i> \"hi\" \xC3\xA9t\xC3\xA9 &bogus; AT&T", "Tom & Jerry\n<i> \"hi\" \xC3\xA9t\xC3\xA9 &bogus; AT&T"},
        {3.0, 4.0, "Tom&nbsp;&amp;&nbsp;Jerry", "Tom\\h&\\hJerry", "Tom\xC2\xA0&\xC2\xA0Jerry",
         "Tom\xC2\xA0&\xC2\xA0Jerry"}}},
      // Placement tags that subtitle tools write into SRT stay in what the general readers
      // give, so that a translation hands them on; burn-in applies them.
      {"SpacesBesideTags",
       "00:00:01,000 --> 00:00:02,000\n<v Bob> Okay </v>\n<i> so </i>\n\n"
       "00:00:03,000 --> 00:00:04,000\n{\\an8} <b>top</b> {\\i1}\n",
       {{1.0, 2.0, "Okay\nso", "Okay\\N{\\i1}so{\\i0}"},
        {3.0, 4.0, "{\\an8} top {\\i1}", "{\\an8}{\\b1}top{\\b0}{\\i1}", std::nullopt, "top"}}},
      {"PlacementTagAndAmpersand",
       "1\n00:00:01,000 --> 00:00:02,000\n{\\an8}Top line &amp; more\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\n{\\an8}\n{braces} {\\unclosed\n",
       {{1.0, 2.0, "{\\an8}Top line &amp; more", "{\\an8}Top line & more", "{\\an8}Top line & more",
         "Top line & more"},
        {3.0, 4.0, "{\\an8}\n{braces} {\\unclosed", "{\\an8}(braces) (\\unclosed", std::nullopt,
         "{braces} {\\unclosed"}}},
      // Ruby: the general readers drop its tags and keep the reading beside the base text;
      // burn-in draws the base text alone.
      {"RubyText",
       "00:00:01.000 --> 00:00:02.000\n<ruby>\xE6\xBC\xA2<rp>(</rp><rt>kan</rt><rp>)</rp></ruby>\xE5\xAD\x97\n",
       {{1.0, 2.0, "\xE6\xBC\xA2(kan)\xE5\xAD\x97", std::nullopt, std::nullopt, "\xE6\xBC\xA2\xE5\xAD\x97"}}},
      {"WebVttEscapes",
       "WEBVTT\n\n00:01.000 --> 00:02.000\n&lt;b&gt; is bold &amp; &lt;3 {\\an8}\n",
       {{1.0, 2.0, "<b> is bold & <3 {\\an8}", "<b> is bold & <3{\\an8}", std::nullopt, "<b> is bold & <3"}},
       CornerFormat::Vtt},
      // Restyled, a script's rows are drawn in the one style: their override blocks,
      // positions made for the script's own play resolution among them, are gone.
      {"RestyledAssWithPositions",
       "[Script Info]\nPlayResX: 3840\nPlayResY: 2160\n\n[Events]\n"
       "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\pos(3700,2100)}Corner, text\n"
       "Dialogue: 0,0:00:02.00,0:00:03.00,Default,,0,0,0,,{\\move(0,0,3840,2160)\\i1}Moving\\N{\\i0}line\n",
       {{1.0, 2.0, "Corner, text"}, {2.0, 3.0, "Moving\nline"}},
       CornerFormat::Ass},
  };
  return inputs;
}

}  // namespace vexorant::test_support
