// SRT and WebVTT cue blocks, and the choice of reader by the file's extension.
#include "commands/subtitles/subtitle_readers.hpp"

#include <optional>
#include <string>

#include "commands/subtitles/subtitle_text.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

constexpr std::string_view arrow = "-->";

// The first run of characters that are not white space.
std::string_view first_word(std::string_view text) {
  text = utils::trim_white_space(text);
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (utils::is_white_space(utils::next_code_point(text, pos))) return text.substr(0, at);
  }
  return text;
}

// The timing line is the first line with an arrow; the lines before it (a number, an
// identifier) are ignored, and cue settings after the end time too.
std::optional<SubtitleSegment> read_cue_block(const std::vector<std::string>& block) {
  std::size_t timing = 0;
  while (timing < block.size() && block[timing].find(arrow) == std::string::npos) ++timing;
  if (timing == block.size()) return std::nullopt;
  const std::string_view line = block[timing];
  const std::size_t at = line.find(arrow);
  const auto start = parse_timestamp(line.substr(0, at));
  const auto end = parse_timestamp(first_word(line.substr(at + arrow.size())));
  if (!start || !end || !(*start < *end)) return std::nullopt;
  if (timing + 1 == block.size()) return std::nullopt;
  std::string joined;
  for (std::size_t i = timing + 1; i < block.size(); ++i) {
    if (i > timing + 1) joined += '\n';
    joined += block[i];
  }
  std::string text = strip_cue_markup(joined);
  if (utils::is_blank(text)) return std::nullopt;
  return SubtitleSegment{*start, *end, std::move(text)};
}

bool is_vtt_header_block(const std::vector<std::string>& block) {
  const std::string_view first = utils::trim_white_space(block.front());
  return first.starts_with("WEBVTT") || first.starts_with("NOTE") || first.starts_with("STYLE") ||
         first.starts_with("REGION");
}

std::vector<SubtitleSegment> read_blocks(std::string_view text, bool webvtt) {
  std::vector<SubtitleSegment> cues;
  for (const std::vector<std::string>& block : split_text_blocks(normalize_line_endings(text))) {
    if (webvtt && is_vtt_header_block(block)) continue;
    if (auto cue = read_cue_block(block)) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::string extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  return utils::to_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
}

}  // namespace

std::vector<SubtitleSegment> parse_srt_cues(std::string_view text) { return read_blocks(text, false); }

std::vector<SubtitleSegment> parse_vtt_cues(std::string_view text) { return read_blocks(text, true); }

std::vector<SubtitleSegment> parse_subtitle_text(std::string_view text, std::string_view path) {
  return extension_of(path) == "vtt" ? parse_vtt_cues(text) : parse_srt_cues(text);
}

std::vector<SubtitleSegment> parse_subtitle_file(std::string_view text, std::string_view path) {
  const std::string extension = extension_of(path);
  if (extension == "vtt") return parse_vtt_cues(text);
  if (extension == "ass" || extension == "ssa") return parse_ass_events(text);
  return parse_srt_cues(text);
}

}  // namespace vexorant::commands::subtitles
