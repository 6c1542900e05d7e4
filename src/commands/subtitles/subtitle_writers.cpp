// SRT and WebVTT writing with clock times to the millisecond.
#include "commands/subtitles/subtitle_writers.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitles {

namespace {

enum class Format { srt, vtt };

// Negative values and NaN give 0, values past the range give the largest count.
std::uint32_t saturate(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::uint32_t add_one(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

// The decimal digits of a value, zero-padded to at least `width` digits, written at `at`;
// returns the end. Up to 20 digits.
char* put_number(char* at, std::uint64_t value, std::size_t width) {
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (count < width) digits[count++] = '0';
  while (count > 0) *at++ = digits[--count];
  return at;
}

// fmod(t, m) for the usual times, 0 <= t < 2^52, where the library call is most of the
// cost of a cue: t less the whole multiples of m is exact there (an integer is a multiple
// of the last place of t), and when the rounded quotient is one off, the step by m back
// into [0, m) is exact as well. Every other value takes the library call.
double time_remainder(double t, double m) {
  if (!(t >= 0.0 && t < 4503599627370496.0)) return std::fmod(t, m);
  double rest = t - std::floor(t / m) * m;
  if (rest < 0.0) {
    rest += m;
  } else if (rest >= m) {
    rest -= m;
  }
  return rest;
}

struct ClockFields {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;
  std::uint32_t millis = 0;
};

// The fields as floor(t / 3600), floor(fmod(t, 3600) / 60), floor(fmod(t, 60)) and
// fmod(t, 1) x 1000 rounded half away from zero, each held to 32 bits.
//
// For 0 <= t < 2^32, the first three are the integer parts of the whole seconds: the
// remainders are exact, and a rounded quotient never reaches the next integer (it would
// have to lie within half a last place of it, while t lies at least one last place of its
// own below the next multiple, and that is over 3600 or 60 times more). So a cue's
// fields come from one integer and one fraction, without a division of floating-point
// numbers.
ClockFields clock_fields(double t) {
  if (t >= 0.0 && t < 4294967296.0) {
    const auto whole = static_cast<std::uint64_t>(t);
    const double scaled = (t - static_cast<double>(whole)) * 1000.0;
    auto millis = static_cast<std::uint32_t>(scaled);
    if (scaled - static_cast<double>(millis) >= 0.5) ++millis;
    return {static_cast<std::uint32_t>(whole / 3600), static_cast<std::uint32_t>(whole % 3600 / 60),
            static_cast<std::uint32_t>(whole % 60), millis};
  }
  return {saturate(std::floor(t / 3600.0)), saturate(std::floor(time_remainder(t, 3600.0) / 60.0)),
          saturate(std::floor(time_remainder(t, 60.0))), saturate(std::round(time_remainder(t, 1.0) * 1000.0))};
}

// Two decimal digits of a value below 100.
char* put_two_digits(char* at, std::uint32_t value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

// Hours, minutes, seconds and milliseconds; a fraction that rounds to 1000 ms carries
// into the seconds (and on), so the millisecond field stays below 1000.
void append_timestamp(std::string& out, double t, char separator) {
  ClockFields f = clock_fields(t);
  if (f.millis >= 1000) {
    f.millis = 0;
    f.seconds = add_one(f.seconds);
    if (f.seconds >= 60) {
      f.seconds = 0;
      f.minutes = add_one(f.minutes);
      if (f.minutes >= 60) {
        f.minutes = 0;
        f.hours = add_one(f.hours);
      }
    }
  }
  char text[32];
  char* at = f.hours < 100 ? put_two_digits(text, f.hours) : put_number(text, f.hours, 2);
  *at++ = ':';
  at = f.minutes < 100 ? put_two_digits(at, f.minutes) : put_number(at, f.minutes, 2);
  *at++ = ':';
  at = f.seconds < 100 ? put_two_digits(at, f.seconds) : put_number(at, f.seconds, 2);
  *at++ = separator;
  // Below 1000 after the carry.
  at[0] = static_cast<char>('0' + f.millis / 100);
  at = put_two_digits(at + 1, f.millis % 100);
  out.append(text, at);
}

// SRT: readers take the first line of a block that holds "-->" as its timing line; an
// arrow character reads the same to a viewer.
void append_srt_text_line(std::string& out, std::string_view line) {
  constexpr std::string_view arrow = "-->";
  for (std::size_t at = line.find(arrow); at != std::string_view::npos; at = line.find(arrow)) {
    out.append(line.substr(0, at));
    out.append("\u2192");
    line.remove_prefix(at + arrow.size());
  }
  out.append(line);
}

// A line that begins with a visible ASCII character is not blank; only the others need
// the full white-space test.
bool is_blank_line(std::string_view line) {
  if (!line.empty() && line.front() > ' ' && line.front() < 0x7F) return false;
  return utils::is_blank(line);
}

// The cue text as lines of one block: a blank line would end the block, and what follows
// it would read as cues of its own (model replies do hold blank lines and arrow lines).
// Line ends of any kind become line feeds and lines of white space only are left out. An
// SRT line stays as stored but for its arrows; a WebVTT line is escaped, which takes the
// ">" out of its arrows as well.
void append_cue_text(std::string& out, std::string_view text, Format format) {
  // Most texts hold neither carriage returns nor characters to change: their lines end at
  // line feeds alone, found by the library search, and go out as they stand.
  const bool returns = text.find('\r') != std::string_view::npos;
  const bool changed = format == Format::srt ? text.find("-->") != std::string_view::npos
                                             : text.find_first_of("&<>") != std::string_view::npos;
  bool first = true;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = from;
    if (returns) {
      while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
      if (end == text.size()) end = std::string_view::npos;
    } else {
      end = text.find('\n', from);
    }
    const std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
    if (!is_blank_line(line)) {
      if (!first) out += '\n';
      if (!changed) {
        out.append(line);
      } else if (format == Format::srt) {
        append_srt_text_line(out, line);
      } else {
        append_vtt_escaped(out, line);
      }
      first = false;
    }
    if (end == std::string_view::npos) break;
    from = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

void append_cue(std::string& out, const model::SubtitleSegment& segment, Format format) {
  const char separator = format == Format::srt ? ',' : '.';
  append_timestamp(out, segment.start, separator);
  out += " --> ";
  append_timestamp(out, segment.end, separator);
  out += '\n';
  append_cue_text(out, segment.text, format);
  out += "\n\n";
}

// Room for the whole file: the texts, two clock times of usual width, the arrow, the line
// feeds and a counter.
std::size_t usual_size(const std::vector<model::SubtitleSegment>& segments) {
  std::size_t size = 8;
  for (const model::SubtitleSegment& segment : segments) size += segment.text.size() + 48;
  return size;
}

// The cue number as decimal text, counted up in place: most steps change one digit.
class DecimalCounter {
 public:
  std::string_view text() const { return {digits_ + first_, sizeof digits_ - first_}; }
  void increment() {
    std::size_t at = sizeof digits_;
    while (at > 0 && digits_[at - 1] == '9') digits_[--at] = '0';
    if (at == 0) return;  // past 20 digits: no list is that long
    ++digits_[at - 1];
    if (at - 1 < first_) first_ = at - 1;
  }

 private:
  // Zeros in front of the shown digits, so that a carry out of them just counts one up.
  char digits_[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0',
                      '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
  std::size_t first_ = sizeof digits_ - 1;
};

}  // namespace

void append_vtt_escaped(std::string& out, std::string_view text) {
  for (std::size_t at = text.find_first_of("&<>"); at != std::string_view::npos; at = text.find_first_of("&<>")) {
    out.append(text.substr(0, at));
    out.append(text[at] == '&' ? "&amp;" : text[at] == '<' ? "&lt;" : "&gt;");
    text.remove_prefix(at + 1);
  }
  out.append(text);
}

std::string segments_to_srt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  out.reserve(usual_size(segments));
  DecimalCounter number;
  for (const model::SubtitleSegment& segment : segments) {
    out.append(number.text());
    out += '\n';
    number.increment();
    append_cue(out, segment, Format::srt);
  }
  return out;
}

std::string segments_to_vtt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  out.reserve(usual_size(segments));
  out += "WEBVTT\n\n";
  for (const model::SubtitleSegment& segment : segments) append_cue(out, segment, Format::vtt);
  return out;
}

}  // namespace vexorant::commands::subtitles
