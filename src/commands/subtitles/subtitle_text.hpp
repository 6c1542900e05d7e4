// Text pieces of subtitle files: line endings, blocks of lines, clock times and the
// removal of cue markup.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitles {

// The text without the byte-order marks at its very start, every "\r\n" and every lone
// "\r" made a line feed.
std::string normalize_line_endings(std::string_view text);

// Runs of consecutive lines that are not blank (white space only); each line as it stands,
// without its line feed and without a carriage return just before it. Cues also follow
// one another without a blank line: a line that reads as a whole timing line
// (`is_timing_line`) begins a new block when the block already holds a line with "-->",
// or when the block opens with "WEBVTT", "STYLE" or "REGION", which hold no cue; a
// counter line (digits only) right before it goes with it.
std::vector<std::vector<std::string>> split_text_blocks(std::string_view text);

// A cue line without the byte-order marks and white space at its start (in any mix, as
// files joined one after another hold them) and without the white space at its end.
std::string_view clean_cue_line(std::string_view line);

// Whether the line, cleaned, is a timing line as a whole: a start and an end time around
// "-->", then nothing but settings ("align:start", "X1:10"), each a word with a colon
// inside.
bool is_timing_line(std::string_view line);

// The times and text lines of one cue block.
struct CueLines {
  double start = 0.0;
  double end = 0.0;
  std::span<const std::string_view> text;  // cleaned, none empty; at least one
};

// The cue of a block given as its lines as they stand; the list is reused for the cleaned
// text lines, which the result points into. The timing line is the first line that holds
// "-->" (the lines before it, a counter or an identifier, are ignored); its start is the
// time before the arrow, its end the first word after it. None when a time does not
// read, the start is not before the end, or no text line follows.
std::optional<CueLines> read_cue_lines(std::vector<std::string_view>& lines);

// The blocks of a text exactly as `split_text_blocks(normalize_line_endings(text))` finds
// them, one at a time and without copying a line: each block is the view from its first
// line's start to its last line's end, so its inner lines end in "\n" or "\r\n". Only a
// text that holds a lone "\r" is copied, once, normalised.
// The text must outlive the scanner; the views live as long as both.
class TextBlockScanner {
 public:
  explicit TextBlockScanner(std::string_view text);
  TextBlockScanner(const TextBlockScanner&) = delete;
  TextBlockScanner& operator=(const TextBlockScanner&) = delete;

  // The next block, or none after the last.
  std::optional<std::string_view> next();
  // The same block as its lines (without line feeds and carriage returns, not trimmed),
  // replacing what `lines` held; false after the last.
  bool next_lines(std::vector<std::string_view>& lines);

 private:
  std::optional<std::string_view> scan(std::vector<std::string_view>* lines);

  std::string normalized_;
  std::string_view text_;
  std::size_t pos_ = 0;
};

// How many "-->" the text holds: no SRT or WebVTT text has more cues, since each cue's
// timing line holds one.
std::size_t count_arrows(std::string_view text);

// [HH:]MM:SS with a full stop or a comma before the fraction, trimmed; any number in any
// field ("90:00" is 5400 s). Nothing when the fields are not two or three decimal numbers.
std::optional<double> parse_timestamp(std::string_view text);

// H:MM:SS.cc as ASS scripts write it; like `parse_timestamp` but a comma is not a decimal
// separator.
std::optional<double> parse_ass_timestamp(std::string_view text);

// The words of a cue text as `plain_cue_text` reads its lines (cue_markup_reading.hpp):
// tags gone, entities and braces as they stand, each line cleaned once its tags are gone,
// lines that read nothing dropped, the rest joined with line feeds.
std::string strip_cue_markup(std::string_view text);

// The lines of a text split at line feeds, each trimmed, blank ones dropped, joined with
// line feeds.
std::string trim_lines(std::string_view text);

}  // namespace vexorant::commands::subtitles
