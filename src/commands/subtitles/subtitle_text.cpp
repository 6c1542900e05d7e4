// Line endings, blocks, clock times and cue markup of SRT, WebVTT and ASS texts.
#include "commands/subtitles/subtitle_text.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "commands/subtitles/cue_markup_reading.hpp"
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

constexpr std::string_view kArrow = "-->";

bool holds_arrow(std::string_view line) { return line.find(kArrow) != std::string_view::npos; }

bool is_counter_line(std::string_view line) {
  line = clean_cue_line(line);
  if (line.empty()) return false;
  for (const char c : line) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Follows the lines of one block as they come and tells where a cue that follows without
// a blank line begins. Each line comes with whether it holds "-->", which the caller has
// found on its way over the line.
class BlockCut {
 public:
  // The block's first line.
  void begin(std::string_view line, bool arrow) {
    arrow_ = arrow;
    const std::string_view cleaned = clean_cue_line(line);
    header_ = cleaned.starts_with("WEBVTT") || cleaned.starts_with("STYLE") || cleaned.starts_with("REGION");
  }

  // Where the next line (not blank) goes, `last` being the block's last line so far: 0
  // into the block; 1 it begins the next block; 2 it begins the next block together with
  // `last`, its counter. (A counter line holds no arrow, so the counter is always the
  // line without one before the timing line.)
  int place(std::string_view line, bool arrow, std::string_view last) {
    if (arrow && (arrow_ || header_) && is_timing_line(line)) return is_counter_line(last) ? 2 : 1;
    arrow_ = arrow_ || arrow;
    return 0;
  }

 private:
  bool arrow_ = false;   // a line of the block holds "-->"
  bool header_ = false;  // the block opens with a header that holds no cue
};

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = kOnes * 0x80U;

// The top bit of each byte of the word that equals `c`, and maybe of bytes above such a
// byte (a borrow runs upwards only): the lowest bit set is always a true one.
constexpr std::uint64_t byte_hits(std::uint64_t word, char c) {
  const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
  return (x - kOnes) & ~x & kHighs;
}

// The end of the line that starts at `from` (where its line feed is, or the text's size)
// and whether it may hold "-->": a ">" comes before its end. One walk over the line,
// eight bytes at a time, finds both.
std::size_t line_end(std::string_view text, std::size_t from, bool& may_hold_arrow) {
  std::size_t pos = from;
  bool greater = false;
  while (pos + 8 <= text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, sizeof word);
    const std::uint64_t feeds = byte_hits(word, '\n');
    const std::uint64_t greaters = byte_hits(word, '>');
    if (feeds != 0) {
      // The bytes below the first line feed; a ">" hit there is a true one.
      const std::uint64_t below = (feeds & -feeds) - 1;
      may_hold_arrow = greater || (greaters & below) != 0;
      return pos + static_cast<std::size_t>(std::countr_zero(feeds)) / 8;
    }
    greater = greater || greaters != 0;
    pos += 8;
  }
  while (pos < text.size() && text[pos] != '\n') {
    greater = greater || text[pos] == '>';
    ++pos;
  }
  may_hold_arrow = greater;
  return pos;
}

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
  std::size_t before_last_end = 0;  // where the line before the block's last one ends
  std::size_t last_start = 0;
  std::string_view last;
  BlockCut cut;
  while (pos_ <= text_.size()) {
    const std::size_t line_start = pos_;
    bool may_hold_arrow = false;
    const std::size_t feed = line_end(text_, pos_, may_hold_arrow);
    std::string_view line = text_.substr(line_start, feed - line_start);
    pos_ = feed + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!utils::is_blank(line)) {
      const bool arrow = may_hold_arrow && holds_arrow(line);
      if (block_start == std::string_view::npos) {
        block_start = line_start;
        cut.begin(line, arrow);
      } else if (const int moved = cut.place(line, arrow, last); moved > 0) {
        // The next block begins here, or at the counter line before.
        pos_ = moved == 1 ? line_start : last_start;
        if (moved == 2) {
          block_end = before_last_end;
          if (lines != nullptr) lines->pop_back();
        }
        break;
      }
      before_last_end = block_end;
      block_end = line_start + line.size();
      last_start = line_start;
      last = line;
      if (lines != nullptr) lines->push_back(line);
    } else if (block_start != std::string_view::npos) {
      break;
    }
  }
  if (block_start == std::string_view::npos) return std::nullopt;
  return text_.substr(block_start, block_end - block_start);
}

std::size_t count_arrows(std::string_view text) {
  // Two arrows never overlap ("-->" begins with no end of itself), so they are the ">"
  // with "--" before them: a count over every byte, which the compiler makes wide.
  std::size_t count = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t at = 2; at < text.size(); ++at) {
    count += static_cast<std::size_t>((bytes[at] == '>') & (bytes[at - 1] == '-') & (bytes[at - 2] == '-'));
  }
  return count;
}

std::vector<std::vector<std::string>> split_text_blocks(std::string_view text) {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> block;
  BlockCut cut;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t feed = text.find('\n', from);
    std::string_view line = text.substr(from, feed == std::string_view::npos ? feed : feed - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (utils::is_blank(line)) {
      if (!block.empty()) blocks.push_back(std::move(block));
      block.clear();
    } else {
      const bool arrow = holds_arrow(line);
      const int moved = block.empty() ? 0 : cut.place(line, arrow, block.back());
      if (moved > 0) {
        std::vector<std::string> next;
        if (moved == 2) {
          next.push_back(std::move(block.back()));
          block.pop_back();
        }
        blocks.push_back(std::move(block));
        block = std::move(next);
      }
      if (block.empty()) {
        cut.begin(line, arrow);
      } else if (moved == 2) {
        cut.begin(block.front(), holds_arrow(block.front()));
        cut.place(line, arrow, block.back());
      }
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

std::string_view clean_cue_line(std::string_view line) {
  while (true) {
    line = utils::trim_white_space(line);
    if (!line.starts_with(byte_order_mark)) return line;
    line.remove_prefix(byte_order_mark.size());
  }
}

bool is_timing_line(std::string_view line) {
  line = clean_cue_line(line);
  const std::size_t at = line.find(kArrow);
  if (at == std::string_view::npos || !parse_timestamp(line.substr(0, at))) return false;
  std::string_view rest = line.substr(at + kArrow.size());
  const std::string_view end = utils::first_word(rest);
  if (!parse_timestamp(end)) return false;
  rest.remove_prefix(static_cast<std::size_t>(end.data() - rest.data()) + end.size());
  while (true) {
    rest = utils::trim_white_space(rest);
    if (rest.empty()) return true;
    const std::string_view setting = utils::first_word(rest);
    const std::size_t colon = setting.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == setting.size()) return false;
    rest.remove_prefix(setting.size());
  }
}

std::optional<CueLines> read_cue_lines(std::vector<std::string_view>& lines) {
  // Cleaning takes no arrow away and leaves no line that holds one empty, so the timing
  // line is the first line as it stands that holds one, and the lines before it, which
  // are ignored, need no cleaning.
  std::size_t timing = 0;
  while (timing < lines.size() && !holds_arrow(lines[timing])) ++timing;
  if (timing == lines.size()) return std::nullopt;
  const std::string_view timing_line = clean_cue_line(lines[timing]);
  const std::size_t arrow = timing_line.find(kArrow);
  const auto start = parse_timestamp(timing_line.substr(0, arrow));
  if (!start) return std::nullopt;
  const auto end = parse_timestamp(utils::first_word(timing_line.substr(arrow + kArrow.size())));
  if (!end || !(*start < *end)) return std::nullopt;
  std::size_t kept = 0;
  for (std::size_t i = timing + 1; i < lines.size(); ++i) {
    const std::string_view cleaned = clean_cue_line(lines[i]);
    if (!cleaned.empty()) lines[kept++] = cleaned;
  }
  lines.resize(kept);
  if (kept == 0) return std::nullopt;
  return CueLines{*start, *end, std::span<const std::string_view>(lines)};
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
  std::vector<std::string_view> lines;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t feed = text.find('\n', from);
    const std::string_view line =
        clean_cue_line(text.substr(from, feed == std::string_view::npos ? feed : feed - from));
    if (!line.empty()) lines.push_back(line);
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  return plain_cue_text(lines, "\n", kSrtCueMarkup);
}

}  // namespace vexorant::commands::subtitles
