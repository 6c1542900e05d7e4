// The dialogue rows of the events section of ASS and SSA scripts.
#include <optional>
#include <string>
#include <vector>

#include "commands/subtitles/subtitle_readers.hpp"
#include "commands/subtitles/subtitle_text.hpp"
#include "utils/ascii.hpp"
#include "utils/text_replace.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

using model::SubtitleSegment;

// The position of a column; when a name occurs twice its last column counts.
std::optional<std::size_t> column_of(const std::vector<std::string>& columns, std::string_view name) {
  // The comparison is exact. Names must be passed in lower case, since read_columns has lowered
  // the column names.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) found = i;
  }
  return found;
}

// At most `limit` fields, so that the last one keeps its commas.
std::vector<std::string_view> split_fields(std::string_view text, std::size_t limit) {
  // With a limit of 3, "a,b,c,d" gives "a", "b" and "c,d". There is at least one field, even for
  // empty text or a limit of 0. The fields are views into the text and must not outlive it.
  std::vector<std::string_view> fields;
  while (fields.size() + 1 < limit) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) break;
    fields.push_back(text.substr(0, comma));
    text.remove_prefix(comma + 1);
  }
  fields.push_back(text);
  return fields;
}

// The largest possible limit means every comma separates, unlike in dialogue rows. Trimming and
// lowering let " Start" in a script match "start".
std::vector<std::string> read_columns(std::string_view text) {
  std::vector<std::string> columns;
  for (const std::string_view field : split_fields(text, static_cast<std::size_t>(-1))) {
    columns.push_back(utils::to_ascii_lower(utils::trim_white_space(field)));
  }
  return columns;
}

// Override blocks "{...}" go (a stray "}" too, an unclosed "{" drops the rest); then the
// hard breaks \N and \n become line feeds and \h a space.
std::string clean_dialogue_text(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const std::size_t close = text.find('}', i + 1);
      if (close == std::string_view::npos) break;
      // Continue from the closing brace; the loop's own step then moves past it.
      i = close;
    } else if (text[i] != '}') {
      plain += text[i];
    }
  }
  // Escapes are replaced only after the blocks are gone, so a \N inside a block leaves no line
  // break behind.
  plain = utils::replace_all(plain, "\\N", "\n");
  plain = utils::replace_all(plain, "\\n", "\n");
  plain = utils::replace_all(plain, "\\h", " ");
  return trim_lines(plain);
}

// An unnamed column and a row too short to reach it give the same empty result.
std::optional<std::string_view> field_at(const std::vector<std::string_view>& fields,
                                         std::optional<std::size_t> column) {
  if (!column || *column >= fields.size()) return std::nullopt;
  return fields[*column];
}

// The format line decides the number of fields, so a text keeps its commas only if its column
// comes last: with Start, End, Text, a row ending in "Hi, you" keeps that text whole. A row
// without both times, with an end not after its start, or with no text left is dropped.
std::optional<SubtitleSegment> read_dialogue(std::string_view rest, const std::vector<std::string>& columns) {
  const std::vector<std::string_view> fields = split_fields(utils::trim_white_space(rest), columns.size());
  const auto start_field = field_at(fields, column_of(columns, "start"));
  const auto end_field = field_at(fields, column_of(columns, "end"));
  if (!start_field || !end_field) return std::nullopt;
  const auto start = parse_ass_timestamp(*start_field);
  const auto end = parse_ass_timestamp(*end_field);
  if (!start || !end || !(*end > *start)) return std::nullopt;
  // A missing text column counts as empty text, which drops the row below.
  const auto text_field = field_at(fields, column_of(columns, "text"));
  std::string text = clean_dialogue_text(text_field.value_or(std::string_view{}));
  if (text.empty()) return std::nullopt;
  return SubtitleSegment{*start, *end, std::move(text)};
}

}  // namespace

// Goes through the script line by line, carrying two pieces of state: whether the events section
// is open, and the columns of the latest format line. Cues come out in script order, not sorted by
// time.
std::vector<SubtitleSegment> parse_ass_events(std::string_view text) {
  constexpr std::string_view format_key = "format:";
  constexpr std::string_view dialogue_key = "dialogue:";
  std::vector<SubtitleSegment> cues;
  bool in_events = false;
  // Empty until a format line is read; dialogue rows before it are skipped, as their fields cannot
  // be told apart. A later format line replaces the columns for the rows after it.
  std::optional<std::vector<std::string>> columns;
  const std::string normalized = normalize_line_endings(text);
  std::size_t from = 0;
  while (from <= normalized.size()) {
    const std::size_t feed = normalized.find('\n', from);
    const std::string_view line = utils::trim_white_space(
        std::string_view(normalized).substr(from, feed == std::string::npos ? feed : feed - from));
    // Without another line feed, the position goes one past the size, which ends the loop.
    from = feed == std::string::npos ? normalized.size() + 1 : feed + 1;
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      in_events = line.size() == 8 && utils::to_ascii_lower(line) == "[events]";
      continue;
    }
    if (!in_events) continue;
    // The lowered copy serves only to recognise the keys; the rows are cut from the original line,
    // so dialogue keeps its capitals.
    const std::string lowered = utils::to_ascii_lower(line);
    if (lowered.starts_with(format_key)) {
      columns = read_columns(line.substr(format_key.size()));
    } else if (lowered.starts_with(dialogue_key) && columns) {
      if (auto cue = read_dialogue(line.substr(dialogue_key.size()), *columns)) cues.push_back(std::move(*cue));
    }
  }
  return cues;
}

}  // namespace vexorant::commands::subtitles
