// SRT and WebVTT writing with clock times to the millisecond.
#include "commands/subtitles/subtitle_writers.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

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

void append_cue(std::string& out, const model::SubtitleSegment& segment, char separator) {
  append_timestamp(out, segment.start, separator);
  out += " --> ";
  append_timestamp(out, segment.end, separator);
  out += '\n';
  out += segment.text;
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
