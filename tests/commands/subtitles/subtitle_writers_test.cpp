// SRT and WebVTT file texts: block layout, clock times with their carries and saturation,
// cue texts written as stored in SRT and escaped in WebVTT, and files that read back
// through our own readers as the cues they were written from, whatever the texts hold.
#include "commands/subtitles/subtitle_writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "commands/subtitles/subtitle_readers.hpp"
#include "support/case_names.hpp"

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

// The clock fields of the plain floating-point formula: hours floor(t / 3600), minutes
// floor(fmod(t, 3600) / 60), seconds floor(fmod(t, 60)), milliseconds fmod(t, 1) x 1000
// rounded half away from zero, each held to 0 ... 2^32 - 1, with the carry of a 1000 ms field.
std::string formula_clock(double t) {
  const auto field = [](double value) {
    return static_cast<std::uint64_t>(std::clamp(value > 0.0 ? value : 0.0, 0.0, 4294967295.0));
  };
  std::uint64_t hours = field(std::floor(t / 3600.0));
  std::uint64_t minutes = field(std::floor(std::fmod(t, 3600.0) / 60.0));
  std::uint64_t seconds = field(std::floor(std::fmod(t, 60.0)));
  std::uint64_t millis = field(std::round(std::fmod(t, 1.0) * 1000.0));
  if (millis == 1000) {
    millis = 0;
    if (++seconds == 60) {
      seconds = 0;
      if (++minutes == 60) {
        minutes = 0;
        hours = std::min<std::uint64_t>(hours + 1, 4294967295);
      }
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu,%03llu", static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
                static_cast<unsigned long long>(millis));
  return text;
}

// Times on and next to every place where a field turns over (whole seconds, minutes and
// hours, half and whole milliseconds), one floating-point step either side, and random
// times up to a few days, with and without whole milliseconds.
TEST(SubtitleWriters, ClockFieldsFollowTheFloatingPointFormulaAtEveryTurnOver) {
  std::vector<double> times;
  const auto around = [&times](double t) {
    times.push_back(std::nextafter(t, 0.0));
    times.push_back(t);
    times.push_back(std::nextafter(t, 1e300));
  };
  for (const double unit : {1.0, 60.0, 3600.0, 86400.0}) {
    for (int k = 1; k <= 30; ++k) around(unit * k);
  }
  for (int ms = 0; ms < 2000; ++ms) {
    around(ms / 1000.0);
    around((ms + 0.5) / 1000.0);
    around(7199.0 + (ms + 0.5) / 1000.0);
  }
  around(4294967296.0);  // past 2^32 seconds
  around(4503599627370496.0);
  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<std::int64_t> ms(0, 400'000'000);
  std::uniform_real_distribution<double> any(0.0, 400'000.0);
  for (int i = 0; i < 20000; ++i) {
    times.push_back(static_cast<double>(ms(random)) / 1000.0);
    times.push_back(any(random));
  }
  for (const double t : times) {
    const std::string clock = formula_clock(t);
    ASSERT_EQ(segments_to_srt({{t, t, "x"}}), "1\n" + clock + " --> " + clock + "\nx\n\n") << std::hexfloat << t;
  }
}

// SRT texts go out as stored, markup included; WebVTT texts are escaped, so that a tag in
// a text reads as the text it is.
TEST(SubtitleWriters, CuesAreWrittenAsStoredAndCountedInOrder) {
  const std::vector<SubtitleSegment> cues{
      {5.0, 6.0, "first line\nsecond line"},
      {2.0, 3.0, ""},                 // empty text still gets its block
      {4.0, 3.5, " <i>x</i> & <3"},  // reversed times written unchanged
  };
  EXPECT_EQ(segments_to_srt(cues),
            "1\n00:00:05,000 --> 00:00:06,000\nfirst line\nsecond line\n\n"
            "2\n00:00:02,000 --> 00:00:03,000\n\n\n"
            "3\n00:00:04,000 --> 00:00:03,500\n <i>x</i> & <3\n\n");
  EXPECT_EQ(segments_to_vtt(cues),
            "WEBVTT\n\n"
            "00:00:05.000 --> 00:00:06.000\nfirst line\nsecond line\n\n"
            "00:00:02.000 --> 00:00:03.000\n\n\n"
            "00:00:04.000 --> 00:00:03.500\n &lt;i&gt;x&lt;/i&gt; &amp; &lt;3\n\n");
}

TEST(SubtitleWriters, CueNumbersCountOnPastEachNewDigit) {
  const std::vector<SubtitleSegment> cues(10'001, SubtitleSegment{1.0, 2.0, "x"});
  const std::string srt = segments_to_srt(cues);
  std::size_t at = 0;
  for (std::size_t n = 1; n <= cues.size(); ++n) {
    const std::string block = std::to_string(n) + "\n00:00:01,000 --> 00:00:02,000\nx\n\n";
    ASSERT_EQ(srt.compare(at, block.size(), block), 0) << "cue " << n << ": " << srt.substr(at, 40);
    at += block.size();
  }
  EXPECT_EQ(at, srt.size());
}

// Texts that would end a cue early or start one of their own: model replies carry blank
// lines and arrow lines. Each is written so that the file still holds exactly one cue: in
// SRT an arrow becomes an arrow character, in WebVTT its ">" is escaped like any other.
TEST(SubtitleWriters, TextsThatWouldReadAsMoreCuesStayInOneBlock) {
  struct Case {
    const char* name;
    std::string text;
    std::string srt;
    std::string vtt;
  };
  const Case cases[] = {
      {"BlankLineInside", "first\n\nsecond", "first\nsecond", "first\nsecond"},
      {"WhiteSpaceLine", "first\n \t\u00A0\nsecond", "first\nsecond", "first\nsecond"},
      {"CarriageReturns", "first\r\n\r\nsecond\rthird", "first\nsecond\nthird", "first\nsecond\nthird"},
      {"InjectedCue", "Sure.\n\n2\n00:00:05,000 --> 00:00:06,000\nInjected",
       "Sure.\n2\n00:00:05,000 → 00:00:06,000\nInjected", "Sure.\n2\n00:00:05,000 --&gt; 00:00:06,000\nInjected"},
      {"LongArrow", "a ---> b -->-->", "a -→ b →→", "a ---&gt; b --&gt;--&gt;"},
      {"LeadingAndTrailingBlankLines", "\n\nmiddle\n\n", "middle", "middle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SubtitleSegment> cue{{1.0, 2.0, c.text}};
    EXPECT_EQ(segments_to_srt(cue), "1\n00:00:01,000 --> 00:00:02,000\n" + c.srt + "\n\n");
    EXPECT_EQ(segments_to_vtt(cue), "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n" + c.vtt + "\n\n");
  }
}

// A generated cue text and what a reader must give back for it: line ends of every kind,
// blank and white-space lines, arrows, fake timing lines and counters, header words,
// markup and text in several scripts.
// What the text reads as differs by format: SRT text keeps its tags as markup and loses
// its arrows, WebVTT text is escaped and reads as stored.
enum class Format { srt, vtt };

struct GeneratedText {
  std::string text;
  std::string reads_as;
};

GeneratedText generate_text(std::mt19937& random, Format format) {
  struct Piece {
    const char* text;
    const char* srt_reads_as;
    const char* vtt_reads_as;
  };
  static const Piece pieces[] = {
      {"Hello", "Hello", "Hello"},
      {"naïve café", "naïve café", "naïve café"},
      {"你好，世界", "你好，世界", "你好，世界"},
      {"🎬", "🎬", "🎬"},
      {"42", "42", "42"},
      {"-->", "→", "-->"},
      {"a-->b", "a→b", "a-->b"},
      {"---->", "--→", "---->"},
      {"00:00:01,000 --> 00:00:02,000", "00:00:01,000 → 00:00:02,000", "00:00:01,000 --> 00:00:02,000"},
      {"00:01.000 --> 00:02.000 align:start", "00:01.000 → 00:02.000 align:start",
       "00:01.000 --> 00:02.000 align:start"},
      {"WEBVTT", "WEBVTT", "WEBVTT"},
      {"NOTE this", "NOTE this", "NOTE this"},
      {"<i>tilted</i>", "tilted", "<i>tilted</i>"},
      {"a < b & c > d", "a < b & c > d", "a < b & c > d"},
      {"&lt;&amp;", "&lt;&amp;", "&lt;&amp;"},
      {"- dash", "- dash", "- dash"},
  };
  static const char* const line_ends[] = {"\n", "\r\n", "\r"};
  static const char* const blank_lines[] = {"", " ", "\t", "\u00A0", "  \u3000"};
  std::uniform_int_distribution<int> line_count(1, 4);
  std::uniform_int_distribution<int> piece_count(1, 3);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
  std::uniform_int_distribution<std::size_t> line_end(0, std::size(line_ends) - 1);
  std::uniform_int_distribution<std::size_t> blank(0, std::size(blank_lines) - 1);
  std::bernoulli_distribution blank_line(0.3);
  std::bernoulli_distribution padded(0.2);

  GeneratedText out;
  const int lines = line_count(random);
  for (int line = 0; line < lines; ++line) {
    if (line > 0) out.text += line_ends[line_end(random)];
    while (blank_line(random)) {
      out.text += blank_lines[blank(random)];
      out.text += line_ends[line_end(random)];
    }
    if (padded(random)) out.text += "  ";
    std::string visible;
    const int count = piece_count(random);
    for (int i = 0; i < count; ++i) {
      const Piece& chosen = pieces[piece(random)];
      if (i > 0) {
        out.text += ' ';
        visible += ' ';
      }
      out.text += chosen.text;
      visible += format == Format::srt ? chosen.srt_reads_as : chosen.vtt_reads_as;
    }
    if (padded(random)) out.text += "\t";
    if (!out.reads_as.empty()) out.reads_as += '\n';
    out.reads_as += visible;
  }
  if (blank_line(random)) out.text += line_ends[line_end(random)];
  return out;
}

struct RoundTripCase {
  const char* name;
  std::string (*write)(const std::vector<SubtitleSegment>&);
  std::vector<SubtitleSegment> (*read)(std::string_view);
  Format format;
  TEST_CASE_PRINTS_NAME(RoundTripCase)
};

class SubtitleRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every written file reads back with the same number of cues, the same times to the
// millisecond and the texts as a reader shows them (SRT markup removed, lines trimmed).
TEST_P(SubtitleRoundTrip, GeneratedCueListsReadBackAsWritten) {
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> cue_count(0, 12);
  std::uniform_int_distribution<std::int64_t> gap_ms(0, 5000);
  std::uniform_int_distribution<std::int64_t> length_ms(1, 7000);
  for (int list = 0; list < 300; ++list) {
    std::vector<SubtitleSegment> cues;
    std::vector<std::string> expected_texts;
    std::int64_t at_ms = gap_ms(random) * 1000;  // some lists start past the first hour
    for (int i = cue_count(random); i > 0; --i) {
      at_ms += gap_ms(random);
      const std::int64_t end_ms = at_ms + length_ms(random);
      GeneratedText text = generate_text(random, GetParam().format);
      cues.push_back({static_cast<double>(at_ms) / 1000.0, static_cast<double>(end_ms) / 1000.0, text.text});
      expected_texts.push_back(std::move(text.reads_as));
      at_ms = end_ms;
    }
    const std::string file = GetParam().write(cues);
    const std::vector<SubtitleSegment> read = GetParam().read(file);
    ASSERT_EQ(read.size(), cues.size()) << file;
    for (std::size_t i = 0; i < cues.size(); ++i) {
      EXPECT_NEAR(read[i].start, cues[i].start, 1e-9) << file;
      EXPECT_NEAR(read[i].end, cues[i].end, 1e-9) << file;
      EXPECT_EQ(read[i].text, expected_texts[i]) << file;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SubtitleRoundTrip,
                         ::testing::Values(RoundTripCase{"Srt", segments_to_srt, parse_srt_cues, Format::srt},
                                           RoundTripCase{"WebVtt", segments_to_vtt, parse_vtt_cues, Format::vtt}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::subtitles
