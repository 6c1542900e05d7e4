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

// The timing line is the first line with an arrow; the lines before it (a number, an
// identifier) are ignored, and cue settings after the end time too. The block is a view of
// the file's text, so only the cue's own text is allocated.
std::optional<SubtitleSegment> read_cue_block(std::string_view block) {
  std::string_view timing;  // never empty once found: it holds the arrow
  std::size_t text_at = std::string_view::npos;
  for (std::size_t from = 0; text_at == std::string_view::npos;) {
    if (!timing.empty()) {
      text_at = from;
      break;
    }
    const std::size_t feed = block.find('\n', from);
    std::string_view line = block.substr(from, feed == std::string_view::npos ? feed : feed - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find(arrow) != std::string_view::npos) timing = line;
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  if (timing.empty()) return std::nullopt;
  const std::size_t at = timing.find(arrow);
  const auto start = parse_timestamp(timing.substr(0, at));
  const auto end = parse_timestamp(utils::first_word(timing.substr(at + arrow.size())));
  if (!start || !end || !(*start < *end)) return std::nullopt;
  if (text_at == std::string_view::npos) return std::nullopt;
  // Tags may span the text lines; their "\r\n" ends go with the trimming.
  std::string text = strip_cue_markup(block.substr(text_at));
  if (text.empty()) return std::nullopt;
  return SubtitleSegment{*start, *end, std::move(text)};
}

bool is_vtt_header_block(std::string_view block) {
  const std::string_view first = utils::trim_white_space(block.substr(0, block.find('\n')));
  return first.starts_with("WEBVTT") || first.starts_with("NOTE") || first.starts_with("STYLE") ||
         first.starts_with("REGION");
}

std::vector<SubtitleSegment> read_blocks(std::string_view text, bool webvtt) {
  std::vector<SubtitleSegment> cues;
  cues.reserve(count_arrows(text));
  TextBlockScanner blocks(text);
  while (const auto block = blocks.next()) {
    if (webvtt && is_vtt_header_block(*block)) continue;
    if (auto cue = read_cue_block(*block)) cues.push_back(std::move(*cue));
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
