// SRT and WebVTT blocks, the clock-time reader, and the dialogue rows of ASS scripts.
#include "commands/subtitle_burn/burn_cues.hpp"

#include <cstddef>

#include "commands/subtitle_burn/text_split.hpp"
#include "commands/subtitles/vtt_burn_blocks.hpp"
#include "utils/ascii.hpp"
#include "utils/decimal_number.hpp"
#include "utils/text_replace.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

namespace {

using utils::trim_white_space;

// The first slice of the text split at white space, or the empty text.
std::string_view first_word(std::string_view text) {
  const std::vector<std::string_view> words = split_white_space(text);
  return words.empty() ? std::string_view() : words.front();
}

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

// Drops "{...}" override blocks: the first "}" closes a block, a lone "}" is dropped, and
// an unclosed "{" drops the rest.
std::string without_override_blocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_block = false;
  for (const char c : text) {
    if (in_block) {
      if (c == '}') in_block = false;
    } else if (c == '{') {
      in_block = true;
    } else if (c != '}') {
      out.push_back(c);
    }
  }
  return out;
}

std::string clean_dialogue_text(std::string_view text) {
  std::string cleaned = without_override_blocks(text);
  cleaned = utils::replace_all(cleaned, "\\N", "\n");
  cleaned = utils::replace_all(cleaned, "\\n", "\n");
  return utils::replace_all(cleaned, "\\h", " ");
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

std::optional<double> parse_clock_time(std::string_view text) {
  const std::string normalized = utils::replace_all(trim_white_space(text), ",", ".");
  const std::vector<std::string_view> fields = split_at(normalized, ":");
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  std::vector<double> values;
  for (const std::string_view field : fields) {
    const auto value = utils::parse_decimal_number(field);
    if (!value) return std::nullopt;
    values.push_back(*value);
  }
  const double hours = fields.size() == 3 ? values[0] : 0.0;
  const double minutes = values[values.size() - 2];
  const double seconds = values.back();
  return seconds + (hours * 3600.0 + minutes * 60.0);
}

std::optional<SubtitleBurnCue> parse_burn_cue_block(std::string_view block) {
  std::vector<std::string_view> lines;
  for (const std::string_view line : split_at(block, "\n")) {
    const std::string_view trimmed = trim_white_space(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  std::size_t timing = 0;
  while (timing < lines.size() && lines[timing].find("-->") == std::string_view::npos) ++timing;
  if (timing == lines.size()) return std::nullopt;

  const std::string_view timing_line = lines[timing];
  const std::size_t arrow = timing_line.find("-->");
  const auto start = parse_clock_time(trim_white_space(timing_line.substr(0, arrow)));
  if (!start) return std::nullopt;
  const auto end = parse_clock_time(first_word(timing_line.substr(arrow + 3)));
  if (!end) return std::nullopt;
  if (!(*start < *end)) return std::nullopt;
  if (timing + 1 == lines.size()) return std::nullopt;

  std::string text;
  for (std::size_t i = timing + 1; i < lines.size(); ++i) {
    if (i > timing + 1) text += "\\N";
    text.append(lines[i]);
  }
  return SubtitleBurnCue{*start, *end, std::move(text)};
}

std::vector<std::string_view> split_burn_cue_blocks(std::string_view text, std::string& normalized) {
  normalized = utils::replace_all(text, "\r\n", "\n");
  return split_at(normalized, "\n\n");
}

std::vector<SubtitleBurnCue> collect_srt_burn_cues(const std::vector<std::string_view>& blocks) {
  std::vector<SubtitleBurnCue> cues;
  for (const std::string_view block : blocks) {
    if (auto cue = parse_burn_cue_block(block)) cues.push_back(std::move(*cue));
  }
  return cues;
}

std::vector<SubtitleBurnCue> read_srt_burn_cues(std::string_view text) {
  std::string normalized;
  return collect_srt_burn_cues(split_burn_cue_blocks(text, normalized));
}

std::vector<SubtitleBurnCue> read_vtt_burn_cues(std::string_view text) {
  std::string normalized;
  const std::vector<std::string_view> blocks = split_burn_cue_blocks(text, normalized);
  return subtitles::collect_vtt_burn_cues(blocks, parse_burn_cue_block);
}

std::vector<SubtitleBurnCue> read_ass_cues(std::string_view text) {
  std::vector<SubtitleBurnCue> cues;
  bool in_events = false;
  std::vector<std::string> columns;
  const std::string normalized = utils::replace_all(text, "\r\n", "\n");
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
    const std::string cleaned = clean_dialogue_text(column_value(columns, values, "text").value_or(""));
    if (!start || !end || !(*end > *start) || utils::is_blank(cleaned)) continue;
    cues.push_back(SubtitleBurnCue{*start, *end, cleaned});
  }
  return cues;
}

}  // namespace vexorant::commands::subtitle_burn
