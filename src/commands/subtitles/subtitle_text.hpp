// Text pieces of subtitle files: line endings, blocks of lines, clock times and the
// removal of cue markup.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::commands::subtitles {

// The text without the byte-order marks at its very start, every "\r\n" and every lone
// "\r" made a line feed.
std::string normalize_line_endings(std::string_view text);

// Runs of consecutive lines that are not blank (white space only); each line as it stands,
// without its line feed and without a carriage return just before it.
std::vector<std::vector<std::string>> split_text_blocks(std::string_view text);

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

// The text without "<...>" tags (a "<" that is never closed drops the rest, a stray ">"
// goes), split into lines, each trimmed, blank ones dropped, joined with line feeds.
std::string strip_cue_markup(std::string_view text);

// The lines of a text split at line feeds, each trimmed, blank ones dropped, joined with
// line feeds.
std::string trim_lines(std::string_view text);

}  // namespace vexorant::commands::subtitles
