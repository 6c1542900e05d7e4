// SRT and WebVTT blocks, the clock-time reader, and the dialogue rows of ASS scripts.
#include "commands/subtitle_burn/burn_cues.hpp"

#include <cstddef>

#include "commands/subtitle_burn/cue_markup.hpp"
#include "commands/subtitle_burn/text_split.hpp"
#include "commands/subtitles/subtitle_text.hpp"
#include "commands/subtitles/vtt_burn_blocks.hpp"
#include "utils/ascii.hpp"
#include "utils/text_replace.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using utils::trim_white_space;

// At most `limit` slices: the last one keeps the separators after it.
std::vector<std::string_view> split_at_most(std::string_view text, char separator, std::size_t limit) {
  std::vector<std::string_view> slices;
  std::size_t start = 0;
  while (slices.size() + 1 < limit) {
    const std::size_t found = text.find(separator, start);
    if (found == std::string_view::npos) break;
    slices.push_back(text.substr(start, found - start));
    start = found + 1;
  }
  slices.push_back(text.substr(start));
  return slices;
}

// A dialogue text field as its words are drawn: a "{" opens an override block that the
// first "}" closes, a lone "}" is dropped, and an unclosed "{" drops the rest; "\N" and
// "\n" break the line and "\h" is a space.
std::string read_dialogue_text(std::string_view text) {
  std::string drawn;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '{') {
      const std::size_t close = text.find('}', pos);
      if (close == std::string_view::npos) break;
      pos = close;
    } else if (c != '}') {
      drawn.push_back(c);
    }
  }
  drawn = utils::replace_all(drawn, "\\N", "\n");
  drawn = utils::replace_all(drawn, "\\n", "\n");
  return utils::replace_all(drawn, "\\h", " ");
}

// The last position of the column name, when the row has a value there.
std::optional<std::string_view> column_value(const std::vector<std::string>& columns,
                                             const std::vector<std::string_view>& values, std::string_view name) {
  std::optional<std::size_t> position;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) position = i;
  }
  if (!position || *position >= values.size()) return std::nullopt;
  return values[*position];
}

std::optional<double> column_time(const std::vector<std::string>& columns, const std::vector<std::string_view>& values,
                                  std::string_view name) {
  const auto value = column_value(columns, values, name);
  if (!value) return std::nullopt;
  return parse_clock_time(trim_white_space(*value));
}

}  // namespace

std::optional<double> parse_clock_time(std::string_view text) { return subtitles::parse_timestamp(text); }

namespace {

// The cue of a block given as its lines as they stand; the list is reused for the
// cleaned lines.
std::optional<SubtitleBurnCue> cue_from_lines(std::vector<std::string_view>& lines) {
  const auto cue = subtitles::read_cue_lines(lines);
  if (!cue) return std::nullopt;
  DrawnCueText text = drawn_cue_text(cue->text);
  if (utils::is_blank(text.drawn)) return std::nullopt;
  return SubtitleBurnCue{cue->start, cue->end, std::move(text.drawn), std::move(text.script)};
}

// The lines are views of the text; the list keeps its room from block to block, so a
// file's cues are read without allocating per line.
std::vector<std::string_view>& line_room() {
  thread_local std::vector<std::string_view> lines;
  return lines;
}

}  // namespace

std::optional<SubtitleBurnCue> parse_burn_cue_block(std::string_view block) {
  std::vector<std::string_view>& lines = line_room();
  lines.clear();
  std::size_t from = 0;
  while (true) {
    const std::size_t feed = block.find('\n', from);
    lines.push_back(block.substr(from, feed == std::string_view::npos ? feed : feed - from));
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  return cue_from_lines(lines);
}

std::vector<std::string> split_burn_cue_blocks(std::string_view text) {
  std::vector<std::string> blocks;
  for (const std::vector<std::string>& lines : subtitles::split_text_blocks(subtitles::normalize_line_endings(text))) {
    std::string block;
    for (const std::string& line : lines) {
      if (!block.empty()) block += '\n';
      block += line;
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

std::vector<SubtitleBurnCue> collect_srt_burn_cues(std::span<const std::string> blocks) {
  std::vector<SubtitleBurnCue> cues;
  for (const std::string& block : blocks) {
    if (auto cue = parse_burn_cue_block(block)) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::vector<SubtitleBurnCue> read_srt_burn_cues(std::string_view text) {
  // The blocks' lines are views of the text, cut as `split_burn_cue_blocks` cuts them.
  std::vector<SubtitleBurnCue> cues;
  cues.reserve(subtitles::count_arrows(text));
  subtitles::TextBlockScanner blocks(text);
  std::vector<std::string_view>& lines = line_room();
  while (blocks.next_lines(lines)) {
    if (auto cue = cue_from_lines(lines)) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::vector<SubtitleBurnCue> read_vtt_burn_cues(std::string_view text) {
  std::vector<std::string_view> views;
  views.reserve(subtitles::count_arrows(text));
  subtitles::TextBlockScanner blocks(text);
  while (const auto block = blocks.next()) views.push_back(*block);
  return subtitles::collect_vtt_burn_cues(views, parse_burn_cue_block);
}

std::vector<SubtitleBurnCue> read_ass_cues(std::string_view text) {
  std::vector<SubtitleBurnCue> cues;
  bool in_events = false;
  std::vector<std::string> columns;
  const std::string normalized = subtitles::normalize_line_endings(text);
  for (const std::string_view raw_line : split_at(normalized, "\n")) {
    const std::string_view line = trim_white_space(raw_line);
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      in_events = utils::equals_ignoring_ascii_case(line, "[Events]");
      continue;
    }
    if (!in_events) continue;
    if (line.starts_with("Format:")) {
      columns.clear();
      for (const std::string_view name : split_at(line.substr(7), ",")) {
        columns.push_back(utils::to_ascii_lower(trim_white_space(name)));
      }
      continue;
    }
    if (!line.starts_with("Dialogue:") || columns.empty()) continue;
    const std::vector<std::string_view> values = split_at_most(trim_white_space(line.substr(9)), ',', columns.size());
    const auto start = column_time(columns, values, "start");
    const auto end = column_time(columns, values, "end");
    std::string drawn = read_dialogue_text(column_value(columns, values, "text").value_or(""));
    if (!start || !end || !(*end > *start) || utils::is_blank(drawn)) continue;
    // A script that keeps its own styles is burned as it stands and never read here; one
    // that is restyled takes the one style alone, so its rows' overrides (positions made
    // for the script's own play resolution among them) are not carried over.
    cues.push_back(SubtitleBurnCue{*start, *end, std::move(drawn), std::nullopt});
  }
  return cues;
}

}  // namespace vexorant::commands::subtitle_burn
