// SRT and WebVTT writing with clock times to the millisecond.
#include "commands/subtitles/subtitle_writers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string_view>

#include "utils/text_replace.hpp"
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

// Hours, minutes, seconds and milliseconds; a fraction that rounds to 1000 ms carries
// into the seconds (and on), so the millisecond field stays below 1000.
void append_timestamp(std::string& out, double t, char separator) {
  std::uint32_t hours = saturate(std::floor(t / 3600.0));
  std::uint32_t minutes = saturate(std::floor(std::fmod(t, 3600.0) / 60.0));
  std::uint32_t seconds = saturate(std::floor(std::fmod(t, 60.0)));
  std::uint32_t millis = saturate(std::round(std::fmod(t, 1.0) * 1000.0));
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
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}{}{:03}", hours, minutes, seconds, separator, millis);
}

// Readers take the first line of a block that holds "-->" as its timing line, and WebVTT
// forbids the arrow in cue text; an arrow character reads the same to a viewer.
void append_text_line(std::string& out, std::string_view line) { out += utils::replace_all(line, "-->", "\u2192"); }

// The cue text as lines of one block: a blank line would end the block, and what follows
// it would read as cues of its own (model replies do hold blank lines and arrow lines).
// Line ends of any kind become line feeds and lines of white space only are left out;
// everything else stays as stored.
void append_cue_text(std::string& out, std::string_view text) {
  bool first = true;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", from);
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

}  // namespace

std::string segments_to_srt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  std::size_t number = 1;
  for (const model::SubtitleSegment& segment : segments) {
    fmt::format_to(std::back_inserter(out), "{}\n", number++);
    append_cue(out, segment, ',');
  }
  return out;
}

std::string segments_to_vtt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out = "WEBVTT\n\n";
  for (const model::SubtitleSegment& segment : segments) append_cue(out, segment, '.');
  return out;
}

}  // namespace vexorant::commands::subtitles
