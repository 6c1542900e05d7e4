// The WebVTT bodies the program writes (the transcription's own, and the subtitle files of
// the pipeline and of translations), read by a WebVTT reader that is not ours: the texts a
// viewer is shown are the texts the program holds, whatever characters they carry. Kept
// here because this is the lowest test program that links both writers.
//
// The reader follows the WebVTT parsing rules for the parts a cue's text meets: a block's
// timing line is its first or second line holding "-->", the cue text runs to a blank
// line or to the next line holding "-->" (which starts the next block), and in the cue
// text every "<" opens a tag, whatever follows it, while "&" opens a character
// reference. What is shown is the text between the tags, references decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/subtitles/subtitle_writers.hpp"
#include "commands/transcription_core/transcription_writers.hpp"
#include "support/case_names.hpp"

namespace vexorant::commands::transcription_core {
namespace {

using model::SubtitleSegment;

void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// An HTML character reference at `text[at]` == '&': the characters it stands for and its
// length, or nothing when the "&" is text. Named references a cue may meet; the legacy
// ones among them are read without their ";" as well.
std::optional<std::pair<std::string, std::size_t>> character_reference(std::string_view text, std::size_t at) {
  struct Named {
    std::string_view name;
    std::string_view text;
    bool legacy;
  };
  static constexpr Named named[] = {
      {"amp", "&", true},          {"lt", "<", true},          {"gt", ">", true},
      {"quot", "\"", true},        {"nbsp", "\u00A0", true},   {"apos", "'", false},
      {"lrm", "\u200E", false},    {"rlm", "\u200F", false},
  };
  const std::string_view rest = text.substr(at + 1);
  if (rest.starts_with('#')) {
    const bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    std::size_t i = hex ? 2 : 1;
    std::uint32_t code = 0;
    const std::size_t digits_from = i;
    for (; i < rest.size(); ++i) {
      const char c = rest[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
      if (code > 0x10FFFF) code = 0x110000;
    }
    if (i == digits_from) return std::nullopt;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    std::string out;
    append_utf8(out, code);
    const std::size_t length = 1 + i + (i < rest.size() && rest[i] == ';' ? 1 : 0);
    return std::pair{out, length};
  }
  for (const Named& n : named) {
    if (!rest.starts_with(n.name)) continue;
    const bool semicolon = rest.size() > n.name.size() && rest[n.name.size()] == ';';
    if (semicolon) return std::pair{std::string(n.text), 1 + n.name.size() + 1};
    if (n.legacy) return std::pair{std::string(n.text), 1 + n.name.size()};
  }
  return std::nullopt;
}

// The text a viewer is shown for a cue's text: the tokenizer's text tokens, tags (start,
// end, class, annotation and timestamp tags alike) dropped.
std::string shown_cue_text(std::string_view cue) {
  std::string shown;
  std::size_t at = 0;
  while (at < cue.size()) {
    const char c = cue[at];
    if (c == '<') {
      // The tag, of whatever kind, runs to its ">" or to the end of the cue text.
      const std::size_t close = cue.find('>', at + 1);
      at = close == std::string_view::npos ? cue.size() : close + 1;
    } else if (c == '&') {
      if (auto reference = character_reference(cue, at)) {
        shown += reference->first;
        at += reference->second;
      } else {
        shown += '&';
        ++at;
      }
    } else {
      shown += c;
      ++at;
    }
  }
  return shown;
}

// The cue texts of a WebVTT file, shown as a viewer sees them, in file order.
std::vector<std::string> shown_cue_texts(std::string_view file) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= file.size();) {
    const std::size_t end = file.find('\n', from);
    lines.push_back(file.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  std::vector<std::string> cues;
  if (lines.empty() || !lines[0].starts_with("WEBVTT")) return cues;
  std::size_t at = 1;
  while (at < lines.size() && !lines[at].empty()) ++at;  // the header block
  while (at < lines.size()) {
    if (lines[at].empty()) {
      ++at;
      continue;
    }
    // One block: an optional identifier line, then the timing line.
    std::size_t timing = at;
    if (lines[timing].find("-->") == std::string_view::npos) ++timing;
    if (timing >= lines.size() || lines[timing].find("-->") == std::string_view::npos) {
      while (at < lines.size() && !lines[at].empty()) ++at;  // no cue: passed over
      continue;
    }
    std::string text;
    at = timing + 1;
    for (; at < lines.size() && !lines[at].empty() && lines[at].find("-->") == std::string_view::npos; ++at) {
      if (at > timing + 1) text += '\n';
      text += lines[at];
    }
    cues.push_back(shown_cue_text(text));
  }
  return cues;
}

TEST(IndependentWebVttReading, FollowsTheFormatsRules) {
  EXPECT_EQ(shown_cue_texts("WEBVTT\n\nid\n00:01.000 --> 00:02.000\n<i>a</i> &amp; b &lt;c&gt;&nbsp;d\n\n"),
            std::vector<std::string>{"a & b <c>\u00A0d"});
  EXPECT_EQ(shown_cue_texts("WEBVTT\n\n00:01.000 --> 00:02.000\nblue but <5\n\n"), std::vector<std::string>{"blue but "});
  EXPECT_EQ(shown_cue_texts("WEBVTT\n\n00:01.000 --> 00:02.000\nx\ny --> z\nw\n\n"),
            (std::vector<std::string>{"x", "w"}));
  EXPECT_EQ(shown_cue_texts("WEBVTT\n\n00:01.000 --> 00:02.000\n&s; &#60; &lt\n\n"), std::vector<std::string>{"&s; < <"});
}

struct WriterCase {
  const char* name;
  std::string (*write)(const std::vector<SubtitleSegment>&);
  TEST_CASE_PRINTS_NAME(WriterCase)
};

class WebVttWriters : public ::testing::TestWithParam<WriterCase> {};

// Each text in a cue between two plain ones: any WebVTT reader shows it as it stands,
// the neighbours stay whole, and our own reader reads it back the same.
TEST_P(WebVttWriters, AnyReaderShowsTheTextsAsHeld) {
  const std::string texts[] = {
      "a < b",
      "5 > 3",
      "Tom & Jerry",
      "&lt;",
      "&amp;nbsp; &#60;",
      "<i>tilted</i>",
      "-->",
      "a --> b",
      "00:00:05.000 --> 00:00:06.000",
      "This is the <fourth> &subtitle.",
      "in blue but <5",
      "first <line>\nsecond & line",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const std::vector<SubtitleSegment> cues{{1.0, 2.0, "before"}, {3.0, 4.0, text}, {5.0, 6.0, "after"}};
    const std::string file = GetParam().write(cues);
    EXPECT_EQ(shown_cue_texts(file), (std::vector<std::string>{"before", text, "after"})) << file;
    const std::vector<SubtitleSegment> read = subtitles::parse_vtt_cues(file);
    ASSERT_EQ(read.size(), 3u) << file;
    EXPECT_EQ(read[1].text, text) << file;
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, WebVttWriters,
                         ::testing::Values(WriterCase{"Subtitles", subtitles::segments_to_vtt},
                                           WriterCase{"Transcription", transcription_segments_to_vtt}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::transcription_core
