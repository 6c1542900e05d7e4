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

// Hours, minutes, seconds and milliseconds; a fraction that rounds to 1000 ms carries
// into the seconds (and on), so the millisecond field stays below 1000.
void append_timestamp(std::string& out, double t, char separator) {
  std::uint32_t hours = saturate(std::floor(t / 3600.0));
  std::uint32_t minutes = saturate(std::floor(time_remainder(t, 3600.0) / 60.0));
  std::uint32_t seconds = saturate(std::floor(time_remainder(t, 60.0)));
  std::uint32_t millis = saturate(std::round(time_remainder(t, 1.0) * 1000.0));
  if (millis >= 1000) {
    millis = 0;
    seconds = add_one(seconds);
    if (seconds >= 60) {
      seconds = 0;
      minutes = add_one(minutes);
      if (minutes >= 60) {
        minutes = 0;
        hours = add_one(hours);
      }
    }
  }
  char text[32];
  char* at = put_number(text, hours, 2);
  *at++ = ':';
  at = put_number(at, minutes, 2);
  *at++ = ':';
  at = put_number(at, seconds, 2);
  *at++ = separator;
  at = put_number(at, millis, 3);
  out.append(text, at);
}

// Readers take the first line of a block that holds "-->" as its timing line, and WebVTT
// forbids the arrow in cue text; an arrow character reads the same to a viewer.
void append_text_line(std::string& out, std::string_view line) {
  constexpr std::string_view arrow = "-->";
  for (std::size_t at = line.find(arrow); at != std::string_view::npos; at = line.find(arrow)) {
    out.append(line.substr(0, at));
    out.append("\u2192");
    line.remove_prefix(at + arrow.size());
  }
  out.append(line);
}

// The cue text as lines of one block: a blank line would end the block, and what follows
// it would read as cues of its own (model replies do hold blank lines and arrow lines).
// Line ends of any kind become line feeds and lines of white space only are left out;
// everything else stays as stored.
void append_cue_text(std::string& out, std::string_view text) {
  bool first = true;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = from;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    if (end == text.size()) end = std::string_view::npos;
    const std::string_view line = text.substr(from, end == std::string_view::npos ? end : end - from);
    if (!utils::is_blank(line)) {
      if (!first) out += '\n';
      append_text_line(out, line);
      first = false;
    }
    if (end == std::string_view::npos) break;
    from = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

void append_cue(std::string& out, const model::SubtitleSegment& segment, char separator) {
  append_timestamp(out, segment.start, separator);
  out += " --> ";
  append_timestamp(out, segment.end, separator);
  out += '\n';
  append_cue_text(out, segment.text);
  out += "\n\n";
}

// Room for the whole file: the texts, two clock times of usual width, the arrow, the line
// feeds and a counter.
std::size_t usual_size(const std::vector<model::SubtitleSegment>& segments) {
  std::size_t size = 8;
  for (const model::SubtitleSegment& segment : segments) size += segment.text.size() + 48;
  return size;
}

}  // namespace

std::string segments_to_srt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  out.reserve(usual_size(segments));
  std::uint64_t number = 1;
  for (const model::SubtitleSegment& segment : segments) {
    char counter[24];
    char* at = put_number(counter, number++, 1);
    *at++ = '\n';
    out.append(counter, at);
    append_cue(out, segment, ',');
  }
  return out;
}

std::string segments_to_vtt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  out.reserve(usual_size(segments));
  out += "WEBVTT\n\n";
  for (const model::SubtitleSegment& segment : segments) append_cue(out, segment, '.');
  return out;
}

}  // namespace vexorant::commands::subtitles
