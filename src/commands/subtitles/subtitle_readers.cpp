// SRT and WebVTT cue blocks, and the choice of reader by the file's extension.
#include "commands/subtitles/subtitle_readers.hpp"

#include <optional>
#include <string>

#include "commands/subtitles/cue_markup_reading.hpp"
#include "commands/subtitles/subtitle_text.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

// These are prefix tests, so "NOTE" followed by words on the same line matches too. The scanner
// has already split off a cue that directly follows a WEBVTT, STYLE or REGION header, so skipping
// the header block does not lose it.
bool is_vtt_header_block(std::string_view first_line) {
  const std::string_view first = clean_cue_line(first_line);
  return first.starts_with("WEBVTT") || first.starts_with("NOTE") || first.starts_with("STYLE") ||
         first.starts_with("REGION");
}

// The lines are views of the file's text, so only each cue's own text is allocated.
std::vector<SubtitleSegment> read_blocks(std::string_view text, bool webvtt) {
  std::vector<SubtitleSegment> cues;
  // Each cue needs a timing line with its own arrow, so this room is enough for all of them.
  cues.reserve(count_arrows(text));
  // Must outlive the lines: for a text with lone carriage returns they are views of the scanner's
  // own normalized copy.
  TextBlockScanner blocks(text);
  std::vector<std::string_view> lines;
  while (blocks.next_lines(lines)) {
    if (webvtt && is_vtt_header_block(lines.front())) continue;
    // The cue's text is a span over this same vector, cleaned in place, so its words must be read
    // before the next block refills it.
    const auto cue = read_cue_lines(lines);
    if (!cue) continue;
    std::string words = plain_cue_text(cue->text, "\n", webvtt ? kWebVttCueMarkup : kSrtCueMarkup);
    if (!words.empty()) cues.push_back(SubtitleSegment{cue->start, cue->end, std::move(words)});
  }
  return cues;
}

// "Talk.EN.VTT" gives "vtt"; a path without a full stop is taken whole.
std::string extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return utils::to_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

}  // namespace

std::vector<SubtitleSegment> parse_srt_cues(std::string_view text) { return read_blocks(text, false); }

std::vector<SubtitleSegment> parse_vtt_cues(std::string_view text) { return read_blocks(text, true); }

std::vector<SubtitleSegment> parse_subtitle_text(std::string_view text, std::string_view path) {
  // Unlike parse_subtitle_file, this sends "ass" and "ssa" to the SRT reader.
  return extension_of(path) == "vtt" ? parse_vtt_cues(text) : parse_srt_cues(text);
}

std::vector<SubtitleSegment> parse_subtitle_file(std::string_view text, std::string_view path) {
  const std::string extension = extension_of(path);
  if (extension == "vtt") return parse_vtt_cues(text);
  if (extension == "ass" || extension == "ssa") return parse_ass_events(text);
  return parse_srt_cues(text);
}

}  // namespace vexorant::commands::subtitles
