// Reading SRT, WebVTT, ASS and SSA files written to a temporary folder, with the quirks
// real files carry: byte-order marks, CRLF or CR line ends, cue settings, header blocks,
// override tags and reordered columns.
#include "commands/subtitles/subtitle_readers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/subtitles/subtitle_text.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "support/case_names.hpp"
#include "support/file_text.hpp"
#include "support/subtitle_corner_inputs.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitles {
namespace {

using model::SubtitleSegment;
using Cues = std::vector<SubtitleSegment>;

class SubtitleReaders : public ::testing::Test {
 protected:
  // Writes the bytes to a file of that name and reads it back as the callers do.
  std::string file_path(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_.path() / name;
    // Binary mode keeps CR and CRLF as given on every platform. The stream is a temporary, closed
    // at the end of this statement, so the bytes are written before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  Cues read_subtitle_file(const std::string& name, const std::string& bytes) {
    const std::string path = file_path(name, bytes);
    // The content is passed along with the path, whose extension picks the format to parse.
    return parse_subtitle_file(test_support::file_text(path), path);
  }

  Cues read_subtitle_text(const std::string& name, const std::string& bytes) {
    const std::string path = file_path(name, bytes);
    return parse_subtitle_text(test_support::file_text(path), path);
  }

  // GoogleTest makes a new fixture object for each test, so tests do not share a folder and may
  // reuse file names.
  test_support::TempDir dir_;
};

std::string with_line_ends(const std::string& text, const std::string& end) {
  std::string out;
  for (const char c : text) {
    // Each '\n' becomes the given end and the rest is copied, so the input must use '\n' alone; a
    // CRLF text would come out with a doubled '\r'.
    if (c == '\n') {
      out += end;
    } else {
      out += c;
    }
  }
  return out;
}

// Three of the seven blocks survive. Dropped are the one with equal times, the one without text,
// the one with a broken end time and the one left blank once its tags are gone. The counter may be
// missing, a full stop may stand before the milliseconds, and what follows the end time is
// ignored.
const std::string srt_fixture =
    "1\n00:00:01,500 --> 00:00:03,000\n<i>Hello</i>\n\n"
    "2\n00:00:04,000 --> 00:00:04,000\nequal times\n\n"
    "3\n00:00:05,000 --> 00:00:06,000\n\n"
    "4\n00:00:07,000 --> garbage\nbad end\n\n"
    "5\n00:00:08,000 --> 00:00:09,500\nTwo\n  lines  \n\n"
    "6\n00:00:10,000 --> 00:00:11,000\n<b></b>\n\n"
    "00:00:12.000 --> 00:00:13.000 X1:10 X2:20\nno counter, full stop, box coordinates\n";

// Line breaks inside a cue stay, but its lines are trimmed: "  lines  " becomes "lines".
const Cues srt_cues{
    {1.5, 3.0, "Hello"},
    {8.0, 9.5, "Two\nlines"},
    {12.0, 13.0, "no counter, full stop, box coordinates"},
};

TEST_F(SubtitleReaders, SrtWithAnyLineEndsAndByteOrderMarks) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The names matter as well as the bytes: a file without an extension and one with an upper-case
  // extension both read as SRT. With two byte-order marks, both have to be skipped.
  const Case cases[] = {
      {"plain.srt", srt_fixture},
      {"windows.srt", "\xEF\xBB\xBF" + with_line_ends(srt_fixture, "\r\n")},
      {"old-mac.srt", with_line_ends(srt_fixture, "\r")},
      {"two-marks.srt", "\xEF\xBB\xBF\xEF\xBB\xBF" + srt_fixture},
      {"no-extension", srt_fixture},
      {"upper.SRT", srt_fixture},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_subtitle_file(c.name, c.bytes), srt_cues) << c.name;
    EXPECT_EQ(read_subtitle_text(c.name, c.bytes), srt_cues) << c.name;
  }
}

// "NOTES" starts with NOTE, so its whole block goes even though a valid timing line follows. A cue
// may have an id line before its times. Hours may be left out and the fraction may be short:
// 01:02.5 is 62 + 0.5 = 62.5.
const std::string vtt_fixture =
    "WEBVTT - with a title\n\n"
    "NOTE a comment\nspanning lines\n\n"
    "STYLE\n::cue { color: red }\n\n"
    "REGION\nid:fred width:40%\n\n"
    "NOTES\n00:00:03.000 --> 00:00:04.000\nhidden by its first line\n\n"
    "cue-id\n00:00:01.000 --> 00:00:02.000 align:start position:10%\n<v Roger>Hi there\n\n"
    "01:02.5 --> 01:04.000\nShort <c.loud>form</c>\n";

const Cues vtt_cues{{1.0, 2.0, "Hi there"}, {62.5, 64.0, "Short form"}};

TEST_F(SubtitleReaders, WebVttSkipsHeaderNoteStyleAndRegionBlocks) {
  // Case is ignored and only the part after the last full stop counts as the extension.
  for (const std::string name : {"talk.vtt", "TALK.VTT", "dots.in.name.Vtt"}) {
    EXPECT_EQ(read_subtitle_file(name, "\xEF\xBB\xBF" + with_line_ends(vtt_fixture, "\r\n")), vtt_cues) << name;
    EXPECT_EQ(read_subtitle_text(name, vtt_fixture), vtt_cues) << name;
  }
  // Read as SRT, only the blocks with a timing line count, the NOTES block among them.
  const Cues as_srt{{3.0, 4.0, "hidden by its first line"}, {1.0, 2.0, "Hi there"}, {62.5, 64.0, "Short form"}};
  EXPECT_EQ(read_subtitle_text("talk.srt", vtt_fixture), as_srt);
  EXPECT_EQ(parse_vtt_cues(vtt_fixture), vtt_cues);
}

// Dialogue lines count only inside [Events] and after a Format line, which gives the columns. Text
// is the last of them and takes the rest of the line, commas included. A comma inside a time, as
// in 0:00:13,00, shifts the later fields by one and the line is lost. Override tags are removed,
// an unclosed one up to the end of the line, and a cue with nothing else is dropped; \N and \n
// become line breaks and \h a blank.
const std::string ass_fixture =
    "[Script Info]\n"
    "Title: test\n"
    "Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,outside the events\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize\n"
    "Style: Default,Arial,20\n"
    "Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,in the styles\n"
    "\n"
    "[Events]\n"
    "Dialogue: 0,0:00:00.00,0:00:09.00,Default,,0,0,0,,before the format\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\\i1}Hello{\\i0}, world, again\n"
    "Comment: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,a comment\n"
    "Dialogue: 0,0:00:04.00,0:00:04.00,Default,,0,0,0,,equal times\n"
    "Dialogue: 0,0:00:05.00,0:00:06.50,Default,,0,0,0,,{\\b1}One\\Ntwo\\nthree\\hfour\n"
    "Dialogue: 0,0:00:07.00,0:00:08.00,Default,,0,0,0,,{\\pos(1,2)}\n"
    "  Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,unclosed {\\i1 rest  \n"
    "dialogue: 0,0:00:11.00,0:00:12.00,Default,,0,0,0,,lower-case key}\n"
    "Dialogue: 0,0:00:13,00,0:00:14.00,Default,,0,0,0,,comma in a time\n"
    "Dialogue: 0,0:00:15.00\n"
    "\n"
    "[Fonts]\n"
    "Dialogue: 0,0:00:16.00,0:00:17.00,Default,,0,0,0,,after the events\n";

const Cues ass_cues{
    {1.5, 3.0, "Hello, world, again"},
    {5.0, 6.5, "One\ntwo\nthree four"},
    {9.0, 10.0, "unclosed"},
    {11.0, 12.0, "lower-case key"},
};

TEST_F(SubtitleReaders, AssDialogueThroughTheFormatColumns) {
  EXPECT_EQ(read_subtitle_file("episode.ass", ass_fixture), ass_cues);
  EXPECT_EQ(read_subtitle_file("EPISODE.ASS", "\xEF\xBB\xBF" + with_line_ends(ass_fixture, "\r\n")), ass_cues);
  // The generic subtitle text reader knows no ASS: nothing in it reads as SRT blocks.
  EXPECT_EQ(read_subtitle_text("episode.ass", ass_fixture), Cues{});
}

TEST_F(SubtitleReaders, SsaWithLowerCaseHeaderAndOtherColumns) {
  // The first Format line names Start twice and the fifth column wins, giving 1.0 and not 9.0.
  // Text stands in the middle there, so it is an ordinary field between commas and is trimmed; in
  // the later layout it is last and keeps its commas. [EventsX] ends the section because a header
  // must match as a whole, and the padded [Events] opens it again with the layout still in force.
  const std::string ssa =
      "[Script Info]\r\nScriptType: v4.00\r\n\r\n"
      "[events]\r\n"
      "format: Marked, Start, Text, End, Start\r\n"
      "Dialogue: Marked=0,0:00:09.00, first ,0:00:03.00,0:00:01.00\r\n"  // the last Start column counts
      "FORMAT: Start, End, Text\r\n"                                     // a later Format line replaces it
      "Dialogue: 0:00:03.00,0:00:04.25,text, with, commas\r\n"
      "[EventsX]\r\n"
      "Dialogue: 0:00:05.00,0:00:06.00,closed by a longer header\r\n"
      " [Events] \r\n"
      "Dialogue: 0:00:07.00,0:00:08.00,open again\r\n";
  const Cues expected{{1.0, 3.0, "first"}, {3.0, 4.25, "text, with, commas"}, {7.0, 8.0, "open again"}};
  EXPECT_EQ(read_subtitle_file("old.ssa", ssa), expected);
}

TEST_F(SubtitleReaders, AssWithoutUsableColumnsGivesNothing) {
  struct Case {
    std::string name;
    std::string script;
  };
  // The first three rows lack a column or a field that a cue needs. The last has all its columns,
  // so the missing section header alone is what drops it.
  const Case cases[] = {
      {"no text column", "[Events]\nFormat: Start, End\nDialogue: 0:00:01.00,0:00:02.00\n"},
      {"no end column", "[Events]\nFormat: Start, Text\nDialogue: 0:00:01.00,hello\n"},
      {"too few fields", "[Events]\nFormat: Layer, Start, End, Text\nDialogue: 0,0:00:01.00\n"},
      {"no events section", "Format: Start, End, Text\nDialogue: 0:00:01.00,0:00:02.00,hello\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_subtitle_file("case.ass", c.script), Cues{}) << c.name;
}

// Corners of real files that the fixtures above do not reach, each read by the general
// readers of its format; the burn-in readers are pinned on the same table. An input
// without a header block is read as SRT and as WebVTT, which decodes its escapes.
Cues general_cues(const std::vector<test_support::CornerCue>& expected) {
  Cues cues;
  for (const test_support::CornerCue& cue : expected) cues.push_back({cue.start, cue.end, cue.text});
  return cues;
}

class SubtitleCorners : public ::testing::TestWithParam<test_support::SubtitleCornerInput> {};

TEST_P(SubtitleCorners, ReadAsPinned) {
  const test_support::SubtitleCornerInput& input = GetParam();
  const Cues expected = general_cues(input.cues);
  // There is no default, so a format added to the enum needs its own case here to be checked at
  // all.
  switch (input.format) {
    case test_support::CornerFormat::SrtOrVtt:
      EXPECT_EQ(parse_subtitle_text(input.text, "cues.srt"), expected);
      EXPECT_EQ(parse_subtitle_file(input.text, "cues.srt"), expected);
      EXPECT_EQ(parse_vtt_cues(input.text), general_cues(test_support::webvtt_corner_cues(input)));
      EXPECT_EQ(parse_subtitle_text(input.text, "cues.VTT"), general_cues(test_support::webvtt_corner_cues(input)));
      break;
    case test_support::CornerFormat::Vtt:
      EXPECT_EQ(parse_subtitle_text(input.text, "cues.vtt"), expected);
      EXPECT_EQ(parse_subtitle_file(input.text, "cues.vtt"), expected);
      break;
    case test_support::CornerFormat::Ass:
      // Only the file reader is asked, because the generic text reader knows no ASS.
      EXPECT_EQ(parse_subtitle_file(input.text, "cues.ass"), expected);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, SubtitleCorners, ::testing::ValuesIn(test_support::subtitle_corner_inputs()),
                         test_support::CaseName{});

// The block scanner that the readers walk gives the blocks of the plain road: the lines
// cut by `split_text_blocks` from the normalised text.
TEST(TextBlockScannerCorners, GivesTheBlocksOfThePlainRoad) {
  for (const test_support::SubtitleCornerInput& input : test_support::subtitle_corner_inputs()) {
    SCOPED_TRACE(input.name);
    std::vector<std::vector<std::string>> scanned;
    TextBlockScanner scanner(input.text);
    // This one vector is handed to each call, so its views are copied into strings before the next
    // one.
    std::vector<std::string_view> lines;
    while (scanner.next_lines(lines)) scanned.emplace_back(lines.begin(), lines.end());
    // The scanner gets the raw text while the plain road gets normalised line ends, so the scanner
    // has to handle CR and CRLF itself.
    EXPECT_EQ(scanned, split_text_blocks(normalize_line_endings(input.text)));
    TextBlockScanner views(input.text);
    std::size_t count = 0;
    while (const auto block = views.next()) {
      // Keeps scanned[count] in range should this walk give more blocks than the first; the check
      // after the loop catches fewer.
      ASSERT_LT(count, scanned.size());
      // A view must hold exactly one block: splitting it gives a list with a single entry, the
      // same lines as the first walk found.
      EXPECT_EQ(split_text_blocks(*block), std::vector<std::vector<std::string>>{scanned[count]});
      ++count;
    }
    EXPECT_EQ(count, scanned.size());
  }
}

TEST_F(SubtitleReaders, WrittenFilesReadBack) {
  // The times need no more than milliseconds and are exact in binary, so plain equality can hold
  // after the round trip. 3661.125 is 1 h, 1 min and 1.125 s, which brings the hours field in.
  const Cues cues{{0.0, 1.5, "Hello"}, {2.25, 4.0, "two\nlines"}, {3661.125, 3662.0, "你好"}};
  EXPECT_EQ(read_subtitle_file("round.srt", segments_to_srt(cues)), cues);
  EXPECT_EQ(read_subtitle_file("round.vtt", segments_to_vtt(cues)), cues);
  EXPECT_EQ(read_subtitle_text("round.vtt", segments_to_vtt(cues)), cues);
}

}  // namespace
}  // namespace vexorant::commands::subtitles
