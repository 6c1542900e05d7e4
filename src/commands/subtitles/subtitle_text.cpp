// Line endings, blocks, clock times and cue markup of SRT, WebVTT and ASS texts.
#include "commands/subtitles/subtitle_text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "utils/decimal_number.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// A field of plain digits with at most one decimal point (here a full stop, or a comma
// too when `comma_point`) and at most 15 digits: the digits then form an integer below
// 2^53 and the power of ten is exact, so one division rounds the decimal exactly as a
// general reader does. False for every other form, which goes the general way. (Values
// travel by reference: an optional double handed through memory costs more than the
// reading of a field.)
bool read_plain_field(std::string_view field, bool comma_point, double& value) {
  static constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (const char c : field) {
    if (c >= '0' && c <= '9') {
      if (++count > 15) return false;
      digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
      fraction += point ? 1 : 0;
    } else if ((c == '.' || (comma_point && c == ',')) && !point) {
      point = true;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  const auto whole = static_cast<double>(digits);
  value = fraction == 0 ? whole : whole / kPowersOfTen[fraction];
  return true;
}

bool read_field(std::string_view field, bool comma_point, double& value) {
  if (read_plain_field(field, comma_point, value)) return true;
  std::optional<double> read;
  if (!comma_point || field.find(',') == std::string_view::npos) {
    read = utils::parse_decimal_number(field);
  } else {
    std::string dotted(field);
    std::replace(dotted.begin(), dotted.end(), ',', '.');
    read = utils::parse_decimal_number(dotted);
  }
  if (!read) return false;
  value = *read;
  return true;
}

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr unsigned digit(char c) { return static_cast<unsigned>(c - '0'); }

// "HH:MM:SS.mmm" or "MM:SS.mmm" (a comma too when `comma_point`), as writers put down
// nearly every clock time: the fields read exactly as the general way reads them, the
// seconds as their five digits over 1000, without a scan for the colons.
bool read_fixed_clock(std::string_view text, bool comma_point, double& value) {
  const auto two = [&text](std::size_t at, unsigned& out) {
    if (!is_digit(text[at]) || !is_digit(text[at + 1])) return false;
    out = digit(text[at]) * 10 + digit(text[at + 1]);
    return true;
  };
  std::size_t at = 0;
  unsigned hours = 0;
  if (text.size() == 12) {
    if (!two(0, hours) || text[2] != ':') return false;
    at = 3;
  } else if (text.size() != 9) {
    return false;
  }
  unsigned minutes = 0;
  unsigned seconds = 0;
  if (!two(at, minutes) || text[at + 2] != ':' || !two(at + 3, seconds)) return false;
  const char point = text[at + 5];
  if (point != '.' && !(comma_point && point == ',')) return false;
  if (!is_digit(text[at + 6]) || !is_digit(text[at + 7]) || !is_digit(text[at + 8])) return false;
  const unsigned thousandths =
      seconds * 1000 + digit(text[at + 6]) * 100 + digit(text[at + 7]) * 10 + digit(text[at + 8]);
  const double whole_minutes =
      text.size() == 12 ? static_cast<double>(hours) * 3600.0 + minutes * 60.0 : static_cast<double>(minutes) * 60.0;
  value = whole_minutes + static_cast<double>(thousandths) / 1000.0;
  return true;
}

std::optional<double> parse_clock_fields(std::string_view text, bool comma_point) {
  if (double value = 0.0; read_fixed_clock(text, comma_point, value)) return value;
  double fields[3] = {0.0, 0.0, 0.0};
  std::size_t count = 0;
  std::size_t from = 0;
  while (true) {
    // Clock times are short: a plain scan finds the colon sooner than a library search.
    std::size_t colon = from;
    while (colon < text.size() && text[colon] != ':') ++colon;
    if (count == 3) return std::nullopt;
    // A field beyond the range of a double is no clock time: a cue must end somewhere.
    double value = 0.0;
    if (!read_field(text.substr(from, colon - from), comma_point, value) || !std::isfinite(value)) {
      return std::nullopt;
    }
    fields[count++] = value;
    if (colon == text.size()) break;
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

namespace {

bool has_lone_carriage_return(std::string_view text) {
  for (std::size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    if (at + 1 == text.size() || text[at + 1] != '\n') return true;
  }
  return false;
}

}  // namespace

TextBlockScanner::TextBlockScanner(std::string_view text) {
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  if (has_lone_carriage_return(text)) {
    normalized_ = normalize_line_endings(text);
    text_ = normalized_;
  } else {
    text_ = text;
  }
}

std::optional<std::string_view> TextBlockScanner::next() { return scan(nullptr); }

bool TextBlockScanner::next_lines(std::vector<std::string_view>& lines) {
  lines.clear();
  return scan(&lines).has_value();
}

std::optional<std::string_view> TextBlockScanner::scan(std::vector<std::string_view>* lines) {
  std::size_t block_start = std::string_view::npos;
  std::size_t block_end = 0;
  while (pos_ <= text_.size()) {
    const std::size_t line_start = pos_;
    const std::size_t feed = text_.find('\n', pos_);
    std::string_view line = text_.substr(line_start, feed == std::string_view::npos ? feed : feed - line_start);
    pos_ = feed == std::string_view::npos ? text_.size() + 1 : feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utils::is_blank(line)) {
      if (block_start == std::string_view::npos) block_start = line_start;
      block_end = line_start + line.size();
      if (lines != nullptr) lines->push_back(line);
    } else if (block_start != std::string_view::npos) {
      break;
    }
  }
  if (block_start == std::string_view::npos) return std::nullopt;
  return text_.substr(block_start, block_end - block_start);
}

std::size_t count_arrows(std::string_view text) {
  constexpr std::string_view arrow = "-->";
  std::size_t count = 0;
  for (std::size_t at = text.find(arrow); at != std::string_view::npos; at = text.find(arrow, at + arrow.size())) {
    ++count;
  }
  return count;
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
  return parse_clock_fields(utils::trim_white_space(text), true);
}

std::optional<double> parse_ass_timestamp(std::string_view text) {
  return parse_clock_fields(utils::trim_white_space(text), false);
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
  // One pass: the untagged characters go straight into the result, and each line is
  // trimmed in place when its line feed (or the end) comes; a line left empty takes its
  // separator back out. The result never outgrows the text, so it is allocated once.
  std::string out;
  out.reserve(text.size());
  std::size_t separator_at = 0;
  std::size_t line_at = 0;
  const auto finish_line = [&] {
    const std::string_view line = utils::trim_white_space(std::string_view(out).substr(line_at));
    if (line.empty()) {
      out.resize(separator_at);
      return;
    }
    const auto offset = static_cast<std::size_t>(line.data() - (out.data() + line_at));
    if (offset > 0) std::memmove(out.data() + line_at, line.data(), line.size());
    out.resize(line_at + line.size());
  };
  const auto start_line = [&] {
    separator_at = out.size();
    if (!out.empty()) out += '\n';
    line_at = out.size();
  };
  start_line();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '<') {
      const std::size_t close = text.find('>', i + 1);
      if (close == std::string_view::npos) break;
      i = close + 1;
    } else if (c == '\n') {
      finish_line();
      start_line();
      ++i;
    } else if (c == '>') {
      ++i;
    } else {
      std::size_t run = i + 1;
      while (run < text.size() && text[run] != '<' && text[run] != '>' && text[run] != '\n') ++run;
      out.append(text.substr(i, run - i));
      i = run;
    }
  }
  finish_line();
  return out;
}

}  // namespace vexorant::commands::subtitles
