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

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

struct DialogueText {
  std::string drawn;   // override blocks gone, breaks and hard spaces as characters
  std::string script;  // the override blocks kept, the text around them as drawn
};

// A dialogue text field read the way its words are drawn: a "{" opens an override block
// that the first "}" closes, a lone "}" is dropped, and an unclosed "{" drops the rest.
// The script text keeps the blocks and drops what the drawn text drops, so the burned
// words are the previewed ones.
DialogueText read_dialogue_text(std::string_view text) {
  DialogueText out;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '{') {
      const std::size_t close = text.find('}', pos);
      if (close == std::string_view::npos) break;
      out.script.append(text.substr(pos, close - pos + 1));
      pos = close;
    } else if (c != '}') {
      out.drawn.push_back(c);
      out.script.push_back(c);
    }
  }
  out.drawn = utils::replace_all(out.drawn, "\\N", "\n");
  out.drawn = utils::replace_all(out.drawn, "\\n", "\n");
  out.drawn = utils::replace_all(out.drawn, "\\h", " ");
  return out;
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

// Where "-->" starts in a line, or npos. Lines are short (a counter, a timing line): a
// walk over the bytes finds it sooner than a library search is set up.
std::size_t arrow_in(std::string_view line) {
  for (std::size_t at = 0; at + 3 <= line.size(); ++at) {
    if (line[at] == '-' && line[at + 1] == '-' && line[at + 2] == '>') return at;
  }
  return std::string_view::npos;
}

// The cue of a block given as its lines as they stand (a line may still end in "\r");
// the list is reused for the trimmed lines.
std::optional<SubtitleBurnCue> cue_from_lines(std::vector<std::string_view>& lines) {
  std::size_t kept = 0;
  for (std::string_view line : lines) {
    // Files joined one after another keep the byte-order mark of each at a line start.
    while (line.size() >= 3 && line[0] == kByteOrderMark[0] && line.substr(0, 3) == kByteOrderMark) {
      line.remove_prefix(kByteOrderMark.size());
    }
    const std::string_view trimmed = trim_white_space(line);
    if (!trimmed.empty()) lines[kept++] = trimmed;
  }
  lines.resize(kept);
  std::size_t timing = 0;
  std::size_t arrow = std::string_view::npos;
  while (timing < lines.size() && (arrow = arrow_in(lines[timing])) == std::string_view::npos) ++timing;
  if (timing == lines.size()) return std::nullopt;

  const std::string_view timing_line = lines[timing];
  const auto start = parse_clock_time(trim_white_space(timing_line.substr(0, arrow)));
  if (!start) return std::nullopt;
  const auto end = parse_clock_time(utils::first_word(timing_line.substr(arrow + 3)));
  if (!end) return std::nullopt;
  if (!(*start < *end)) return std::nullopt;
  if (timing + 1 == lines.size()) return std::nullopt;

  DrawnCueText text = drawn_cue_text(std::span(lines).subspan(timing + 1));
  if (utils::is_blank(text.drawn)) return std::nullopt;
  return SubtitleBurnCue{*start, *end, std::move(text.drawn), std::move(text.script)};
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
    DialogueText dialogue = read_dialogue_text(column_value(columns, values, "text").value_or(""));
    if (!start || !end || !(*end > *start) || utils::is_blank(dialogue.drawn)) continue;
    // The row's own overrides are the formatting that is burned in.
    std::optional<std::string> script = script_text_beside(dialogue.drawn, std::move(dialogue.script));
    cues.push_back(SubtitleBurnCue{*start, *end, std::move(dialogue.drawn), std::move(script)});
  }
  return cues;
}

}  // namespace vexorant::commands::subtitle_burn
