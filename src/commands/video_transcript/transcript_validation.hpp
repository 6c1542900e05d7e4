// The check of a model's transcript reply (no cue times, not one short line per cue) and
// the clean-up of a reply that passed it into paragraphs separated by one blank line.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vexorant::commands::video_transcript {

// A compiled regular expression with Unicode white space and digits, shared read-only by
// every thread.
class LinePattern {
 public:
  explicit LinePattern(std::string_view pattern);
  // True when the pattern matches anywhere in the text.
  bool search(std::string_view text) const;

 private:
  struct Code;
  std::shared_ptr<const Code> code_;
};

// A line holding nothing but a cue time ("00:12,345", "01:02:03.45"), white space around
// it allowed. Built once per process.
const LinePattern& transcript_timestamp_line_regex();

// Nothing when the reply is acceptable; else "empty output", "output contains subtitle
// timestamps" or "output still looks like subtitle cues ({n} non-empty lines)".
std::expected<void, std::string> validate_transcript_output(std::string_view reply);

// Every line collapsed; lines joined into paragraphs with the spacing rule, a blank line
// ending a paragraph; the paragraphs joined with "\n\n", with nothing before the first or
// after the last.
std::string clean_transcript_text(std::string_view reply);

}  // namespace vexorant::commands::video_transcript
