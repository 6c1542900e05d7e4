// Cue reading for burn-in: clock times, SRT and WebVTT blocks, and ASS dialogue rows.
#include "commands/subtitle_burn/burn_cues.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/subtitle_burn/ass_script.hpp"
#include "model/burn_in_options.hpp"
#include "support/case_names.hpp"
#include "support/subtitle_corner_inputs.hpp"

namespace vexorant::model {

// A failed comparison shows the cues' texts.
void PrintTo(const SubtitleBurnCue& cue, std::ostream* out) {
  *out << "{" << cue.start << ", " << cue.end << ", \"" << cue.text << "\", "
       << (cue.script_text ? "\"" + *cue.script_text + "\"" : std::string("no script")) << "}";
}

}  // namespace vexorant::model

namespace vexorant::commands::subtitle_burn {
namespace {

using Cues = std::vector<SubtitleBurnCue>;

// No value in seconds means that the text must be refused, which is different from reading it as
// 0.
struct ClockCase {
  const char* text;
  std::optional<double> seconds;
};

// Two fields are minutes and seconds, three add hours, and one or four are refused. Fields are
// plain decimals without a range check: 90:00 is 5400 s, and 0:1.5:0 is one and a half minutes, 90
// s. A sign belongs to its own field, so -1:30 is -60 + 30 = -30. White space is dropped at the
// ends only, and infinite or overflowing numbers such as 1e999 give no time.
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
      {"0:1e999", std::nullopt},
  };
  for (const ClockCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Compared exactly, without tolerance; the expected seconds are all values that a double holds
    // exactly.
    EXPECT_EQ(parse_clock_time(c.text), c.seconds);
  }
}

// The reader is part of the case, so one test body serves the SRT, WebVTT and ASS tables.
struct ReaderCase {
  const char* name;
  // Takes a view, so the text must outlive the call; here the case itself owns it.
  Cues (*read)(std::string_view);
  std::string text;
  Cues cues;
  TEST_CASE_PRINTS_NAME(ReaderCase, text)
};

class BurnCueReaders : public ::testing::TestWithParam<ReaderCase> {};

// Equality covers count, order, times, text and script text, so an extra or dropped cue fails as
// well.
TEST_P(BurnCueReaders, GiveTheCuesInFileOrder) { EXPECT_EQ(GetParam().read(GetParam().text), GetParam().cues); }

// Text lines are trimmed and joined with \N. An empty or white-space line ends the cue: "lost
// line" becomes a block without a timing line and vanishes. Only the first timing line counts, so
// a later "-->" stays text, and what follows the end time is ignored. A cue needs an end after its
// start and some text. The byte order marks are separate literals because a hex escape would
// swallow the digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Srt, BurnCueReaders,
    ::testing::Values(
        ReaderCase{"CrLfLikeLf",
                   read_srt_burn_cues,
                   "1\r\n00:00:01,500 --> 00:00:04,000\r\n  Hello \r\nworld\r\n\r\n2\r\n00:00:05,000 --> "
                   "00:00:06,000\r\nagain\r\n",
                   {{1.5, 4.0, "Hello\\Nworld"}, {5.0, 6.0, "again"}}},
        ReaderCase{"LoneCarriageReturnsEndLines",
                   read_srt_burn_cues,
                   "1\r00:00:01,000 --> 00:00:02,000\rtext\rmore\r\r2\r00:00:03,000 --> 00:00:04,000\rnext\r",
                   {{1.0, 2.0, "text\\Nmore"}, {3.0, 4.0, "next"}}},
        ReaderCase{"WhiteSpaceLinesSeparateCues",
                   read_srt_burn_cues,
                   "1\n00:00:01,000 --> 00:00:02,000\nfirst\n \t\n2\n00:00:03,000 --> 00:00:04,000\nsecond\n\t\n",
                   {{1.0, 2.0, "first"}, {3.0, 4.0, "second"}}},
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
        ReaderCase{"ByteOrderMarksBeforeCounterOrTimingLine",
                   read_srt_burn_cues,
                   "\xEF\xBB\xBF"
                   "00:00:01,000 --> 00:00:02,000\nfile start\n\n"
                   "\xEF\xBB\xBF"
                   "2\n00:00:03,000 --> 00:00:04,000\njoined file\n\n"
                   "\xEF\xBB\xBF"
                   "00:00:05,000 --> 00:00:06,000\nno counter",
                   {{1.0, 2.0, "file start"}, {3.0, 4.0, "joined file"}, {5.0, 6.0, "no counter"}}}),
    test_support::CaseName{});

// The NOTE block is dropped although it holds a readable timing line; without that check "hidden"
// would be drawn. The identifier "intro" and the settings after the end time leave no trace, and
// the voice tags go while their words stay. A header alone gives no cues.
INSTANTIATE_TEST_SUITE_P(
    Vtt, BurnCueReaders,
    ::testing::Values(ReaderCase{"SettingsIdentifiersAndSkippedBlocks",
                                 read_vtt_burn_cues,
                                 "\xEF\xBB\xBFWEBVTT\n\nNOTE a comment\n00:00:00.500 --> 00:00:00.900\nhidden\n\n"
                                 "REGION\nid:fred\nwidth:40%\n\nSTYLE\n::cue { color: red }\n\n"
                                 "intro\n00:01.000 --> 00:04.000 align:start position:10%\n<v Bob>Hi</v>\nthere\n\n"
                                 "00:05.000 --> 00:06.000\nnote lower-case is text\n",
                                 {{1.0, 4.0, "Hi\\Nthere"}, {5.0, 6.0, "note lower-case is text"}}},
                      ReaderCase{"HeaderOnly", read_vtt_burn_cues, "WEBVTT\r\n\r\n", {}}),
    test_support::CaseName{});

// Corners of real files that the cases above do not reach, shared with the general
// subtitle readers' table: the same blocks and times, with the words burn-in draws, its
// line breaks and script texts. The plain road (the blocks split as text, then parsed
// one by one) gives them too.
Cues burn_in_cues(const test_support::SubtitleCornerInput& input) {
  // Converts the shared table's expected cues to the type the readers return, so that whole lists
  // can be compared.
  Cues cues;
  for (const test_support::CornerCue& cue : test_support::burn_in_corner_cues(input)) {
    // Filled by position: start, end, drawn text, script text. The order must match the fields of
    // SubtitleBurnCue.
    cues.push_back({cue.start, cue.end, cue.text, cue.script});
  }
  return cues;
}

class BurnCorners : public ::testing::TestWithParam<test_support::SubtitleCornerInput> {};

TEST_P(BurnCorners, GiveTheDrawnCuesOfTheGeneralReadersBlocks) {
  const test_support::SubtitleCornerInput& input = GetParam();
  const Cues expected = burn_in_cues(input);
  // The format says which readers must agree. Input valid as both SRT and WebVTT has to give the
  // same cues from both. A format added to the enum needs its own case here, since an unmatched
  // value would pass with nothing checked.
  switch (input.format) {
    case test_support::CornerFormat::SrtOrVtt:
      EXPECT_EQ(read_srt_burn_cues(input.text), expected);
      // The two-step way, splitting first and collecting after, is held to the same result as the
      // direct reader.
      EXPECT_EQ(collect_srt_burn_cues(split_burn_cue_blocks(input.text)), expected);
      EXPECT_EQ(read_vtt_burn_cues(input.text), expected);
      break;
    case test_support::CornerFormat::Vtt:
      EXPECT_EQ(read_vtt_burn_cues(input.text), expected);
      break;
    case test_support::CornerFormat::Ass:
      EXPECT_EQ(read_ass_cues(input.text), expected);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Corners, BurnCorners, ::testing::ValuesIn(test_support::subtitle_corner_inputs()),
                         test_support::CaseName{});

// In the first case a space stands before the byte order mark, so trimming must come first to
// bring the mark to the front. In the second, lone carriage returns end lines, yet CR LF counts
// once: read as two line ends it would make an empty line, close the cue after "shown" and lose
// "tilted". The suite needs its own prefix because BurnCueReaders is instantiated several times.
INSTANTIATE_TEST_SUITE_P(VttCorners, BurnCueReaders,
                         ::testing::Values(ReaderCase{"BlockTrimmedBeforeItsMarksGo",
                                                      read_vtt_burn_cues,
                                                      " \xEF\xBB\xBF"
                                                      "00:00:01.000 --> 00:00:02.000\ncue\n",
                                                      {{1.0, 2.0, "cue"}}},
                                           ReaderCase{"LoneCarriageReturns",
                                                      read_vtt_burn_cues,
                                                      "WEBVTT\r\rNOTE x\r00:00:00.500 --> 00:00:00.900\rhidden\r\r"
                                                      "00:01.000 --> 00:02.000\rshown\r\n<i>tilted</i>\r",
                                                      {{1.0, 2.0, "shown\\Ntilted", "shown\\N{\\i1}tilted{\\i0}"}}}),
                         test_support::CaseName{});

// Ten columns with Text last, so a row is split at its first nine commas and the text keeps its
// own. As a plain pointer it can't be joined to a literal with +; one side has to be a
// std::string.
constexpr const char* kEventsFormat =
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// Rows count only inside the events section and after a Format line; the section name ignores
// case, and "[Events]x" closes the section. Columns are found by name. With Start listed twice the
// last one wins: the row runs from 1 to 3 s, while the first, 9 s, would be reversed and give no
// cue. \N and \n become real newlines and \h a space. An unclosed brace drops the rest of the
// text, and a row holding nothing but override blocks gives no cue.
INSTANTIATE_TEST_SUITE_P(
    Ass, BurnCueReaders,
    ::testing::Values(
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

// Files shaped like the ones people download: what each cue draws (the preview's text)
// and the text of its dialogue line in the burn-in script.
struct FileCase {
  const char* name;
  Cues (*read)(std::string_view);
  std::string text;
  // Line breaks here follow the reader: \N for SRT and WebVTT, a real newline for ASS.
  std::vector<std::string> drawn;
  // Here a break is \N whichever reader made the cue, as the script writer turns real newlines
  // into it.
  std::vector<std::string> dialogue;
  TEST_CASE_PRINTS_NAME(FileCase)
};

// The Text field of every dialogue line of the script written for the cues.
std::vector<std::string> dialogue_texts(const Cues& cues) {
  // The style and size are arbitrary: they change the header, not the Text field.
  const std::string script = write_ass_script(cues, model::default_burn_in_style(), 1920, 1080);
  std::vector<std::string> texts;
  // The fields between the end time and the text, as the writer puts them in each dialogue line.
  // This must change along with the writer, or the texts can't be located.
  constexpr std::string_view kFields = ",Default,,0,0,0,,";
  // The newline in the pattern keeps the word "Dialogue: " inside a cue's text from counting as a
  // row.
  for (std::size_t at = script.find("\nDialogue: "); at != std::string::npos;
       at = script.find("\nDialogue: ", at + 1)) {
    // Searching for the whole run of fields, rather than counting commas, leaves commas in the
    // text alone.
    const std::size_t from = script.find(kFields, at) + kFields.size();
    texts.push_back(script.substr(from, script.find('\n', from) - from));
  }
  return texts;
}

class DownloadedSubtitleFiles : public ::testing::TestWithParam<FileCase> {};

// Checks both results from the same cues, because a preview shows the plain words while the script
// carries the formatting.
TEST_P(DownloadedSubtitleFiles, DrawTheWordsAndBurnTheFormatting) {
  const Cues cues = GetParam().read(GetParam().text);
  std::vector<std::string> drawn;
  for (const SubtitleBurnCue& cue : cues) drawn.push_back(cue.text);
  EXPECT_EQ(drawn, GetParam().drawn);
  EXPECT_EQ(dialogue_texts(cues), GetParam().dialogue);
}

// Nested tags are the subtle part. A closing font tag returns to the outer colour, so after
// "green" red (&H0000FF&) is set again, and only the outer end resets with {\c}. A repeated <i>
// opens italics once. Literal braces stay in the drawn text but turn into parentheses in the
// script. Unknown entities and a "<3" stay as text, a cue of empty tags disappears, and ruby
// annotations and karaoke time codes are dropped. A no-break space is kept when drawn and written
// as \h.
INSTANTIATE_TEST_SUITE_P(
    Files, DownloadedSubtitleFiles,
    ::testing::Values(
        FileCase{"SrtItalicsColoursAndPlacementWithBomCrLfAndNoFinalNewline",
                 read_srt_burn_cues,
                 "\xEF\xBB\xBF"
                 "1\r\n00:00:01,000 --> 00:00:03,000\r\n<i>first line</i>\r\n<b>second</b> line\r\n\r\n"
                 "2\r\n00:00:04,000 --> 00:00:06,000\r\n{\\an8}<font color=\"#ff8800\">Orange</font> and "
                 "<FONT COLOR=red>red <font color='#0F0'>green</font> back</FONT>\r\n\r\n"
                 "3\r\n00:00:07,000 --> 00:00:08,500\r\nTom &amp; Jerry &lt;3 {laughs} I <3 you",
                 {"first line\\Nsecond line", "Orange and red green back", "Tom & Jerry <3 {laughs} I <3 you"},
                 {"{\\i1}first line{\\i0}\\N{\\b1}second{\\b0} line",
                  "{\\an8}{\\c&H0088FF&}Orange{\\c} and {\\c&H0000FF&}red {\\c&H00FF00&}green{\\c&H0000FF&} back{\\c}",
                  "Tom & Jerry <3 (laughs) I <3 you"}},
        FileCase{"SrtLoneCarriageReturnsWhiteSpaceSeparatorsAndTagsOverLines",
                 read_srt_burn_cues,
                 "1\r00:00:01,000 --> 00:00:02,000\r<i>a <i>b</i> c</i>\r \r"
                 "2\r00:00:02,000 --> 00:00:03,000\r<u>under</u> <s>struck</s> <font face=\"Arial\">face</font>\r\t\r"
                 "3\r00:00:03,000 --> 00:00:04,000\r<i></i>\r\r"
                 "4\r00:00:04,000 --> 00:00:05,000\r<i>\ropen</i> &#72;&#x49; &bogus; &\r",
                 {"a b c", "under struck face", "open HI &bogus; &"},
                 {"{\\i1}a b c{\\i0}", "{\\u1}under{\\u0} {\\s1}struck{\\s0} face", "{\\i1}open{\\i0} HI &bogus; &"}},
        FileCase{"WebVttHeaderNoteStyleSettingsVoicesClassesAndRuby",
                 read_vtt_burn_cues,
                 "\xEF\xBB\xBFWEBVTT - Movie\nKind: captions\nLanguage: en\n\n"
                 "STYLE\n::cue(.loud) { color: yellow }\n\nNOTE translated by someone\nover two lines\n\n"
                 "intro\n00:00:01.000 --> 00:00:03.000 align:start position:10% line:0\n"
                 "<v Roger>Hello <b>there</b></v>\n<v.loud Anna>Hi <c.yellow.bg_blue>Roger</c></v>\n\n"
                 "00:03.500 --> 00:05.000\n<lang en>Karaoke</lang> <00:00:04.000>time&nbsp;<00:04.500>codes\n\n"
                 "00:05.000 --> 00:06.000\n<ruby>\xE6\xBC\xA2<rt>kan</rt></ruby>\xE5\xAD\x97\n",
                 {"Hello there\\NHi Roger",
                  "Karaoke time\xC2\xA0"
                  "codes",
                  "\xE6\xBC\xA2\xE5\xAD\x97"},
                 {"Hello {\\b1}there{\\b0}\\NHi Roger", "Karaoke time\\hcodes", "\xE6\xBC\xA2\xE5\xAD\x97"}},
        // Read for cues, a script is restyled: its rows take the one style alone.
        FileCase{"AssOverrideTagsGoAndStrayBracesDropped",
                 read_ass_cues,
                 "[Script Info]\r\nScriptType: v4.00+\r\n\r\n[V4+ Styles]\r\nFormat: Name, Fontname\r\n"
                 "Style: Default,Arial\r\n\r\n[Events]\r\n"
                 "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
                 "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\an8}{\\i1}Top{\\i0}\\NLine, with comma\r\n"
                 "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,plain } text {unclosed rest\r\n",
                 {"Top\nLine, with comma", "plain  text "},
                 {"Top\\NLine, with comma", "plain  text "}},
        FileCase{"SsaWithLoneCarriageReturns",
                 read_ass_cues,
                 "[Script Info]\rScriptType: v4.00\r\r[Events]\r"
                 "Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r"
                 "Dialogue: Marked=0,0:00:01.00,0:00:02.00,*Default,,0000,0000,0000,,{\\b1}Bold{\\b0}\\hword\r",
                 {"Bold word"},
                 {"Bold word"}}),
    test_support::CaseName{});

// The block arrives already separated, so an empty line inside it doesn't end the cue: "a", an
// empty line and "b" give "a\Nb". Both lines above the timing line are skipped, whether or not
// they look like a counter.
TEST(ParseBurnCueBlock, IgnoresLinesBeforeTheTimingLineAndTrimsTextLines) {
  EXPECT_EQ(parse_burn_cue_block("\n id\r\n 7 \n00:00:01.000 --> 00:00:02.000 line:0\n  a  \n\n b\n"),
            (SubtitleBurnCue{1.0, 2.0, "a\\Nb"}));
  // No timing line means no cue, which is how a stray paragraph in a file drops out.
  EXPECT_EQ(parse_burn_cue_block("no timing line\nat all"), std::nullopt);
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
