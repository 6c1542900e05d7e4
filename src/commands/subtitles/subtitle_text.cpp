// Line endings, blocks, clock times and cue markup of SRT, WebVTT and ASS texts.
#include "commands/subtitles/subtitle_text.hpp"

#include <cmath>

#include "utils/decimal_number.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

std::optional<double> parse_clock_fields(std::string_view text) {
  double fields[3] = {0.0, 0.0, 0.0};
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t colon = text.find(':', from);
    const std::string_view field = text.substr(from, colon == std::string_view::npos ? colon : colon - from);
    if (count == 3) return std::nullopt;
    // A field beyond the range of a double is no clock time: a cue must end somewhere.
    const auto value = utils::parse_decimal_number(field);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    fields[count++] = *value;
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  if (count == 2) return fields[0] * 60.0 + fields[1];
  if (count == 3) return fields[0] * 3600.0 + fields[1] * 60.0 + fields[2];
  return std::nullopt;
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::vector<std::vector<std::string>> split_text_blocks(std::string_view text) {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> block;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t feed = text.find('\n', from);
    std::string_view line = text.substr(from, feed == std::string_view::npos ? feed : feed - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (utils::is_blank(line)) {
      if (!block.empty()) blocks.push_back(std::move(block));
      block.clear();
    } else {
      block.emplace_back(line);
    }
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  if (!block.empty()) blocks.push_back(std::move(block));
  return blocks;
}

std::optional<double> parse_timestamp(std::string_view text) {
  std::string dotted(utils::trim_white_space(text));
  for (char& c : dotted) {
    if (c == ',') c = '.';
  }
  return parse_clock_fields(dotted);
}

std::optional<double> parse_ass_timestamp(std::string_view text) {
  return parse_clock_fields(utils::trim_white_space(text));
}

std::string trim_lines(std::string_view text) {
  std::string out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t feed = text.find('\n', from);
    const std::string_view line =
        utils::trim_white_space(text.substr(from, feed == std::string_view::npos ? feed : feed - from));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  return out;
}

std::string strip_cue_markup(std::string_view text) {
  std::string untagged;
  untagged.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (text[i] != '>') {
      untagged += text[i];
    }
  }
  return trim_lines(untagged);
}

}  // namespace vexorant::commands::subtitles
