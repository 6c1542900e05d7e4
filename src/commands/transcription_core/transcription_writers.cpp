// Writing transcription bodies.
#include "commands/transcription_core/transcription_writers.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "commands/subtitles/subtitle_writers.hpp"
#include "commands/transcription_core/cjk_split.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// Whole milliseconds, halves away from zero; negative and not-a-number give 0, too large
// the largest count.
std::uint64_t whole_milliseconds(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  // Written as a negation so that not-a-number, which fails every comparison, also ends here and
  // never reaches the cast.
  if (!(ms > 0.0)) return 0;
  // The bound is 2^64, the first double beyond the type's range; casting it or anything larger
  // would be undefined.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

// Rounding comes before the split into fields, so 59.9996 s becomes 60000 ms and prints
// "00:01:00,000", with no field reaching 60 seconds. Hours are padded to two digits but may grow
// wider.
std::string timestamp(double seconds, char fraction_separator) {
  const std::uint64_t ms = whole_milliseconds(seconds);
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, (ms % 3'600'000) / 60'000, (ms % 60'000) / 1000,
                     fraction_separator, ms % 1000);
}

}  // namespace

std::string transcription_segments_to_srt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  std::size_t number = 1;
  // Numbers count the pieces after the CJK split, so they can run past the number of segments
  // passed in.
  for (const model::SubtitleSegment& segment : split_spaced_cjk_segments(segments)) {
    out += fmt::format("{}\n{} --> {}\n{}\n\n", number++, timestamp(segment.start, ','), timestamp(segment.end, ','),
                       utils::trim_white_space(segment.text));
  }
  return out;
}

std::string transcription_segments_to_vtt(const std::vector<model::SubtitleSegment>& segments) {
  std::string out = "WEBVTT\n\n";
  for (const model::SubtitleSegment& segment : segments) {
    out += fmt::format("{} --> {}\n", timestamp(segment.start, '.'), timestamp(segment.end, '.'));
    // Cue text in WebVTT reads "&" and "<" as markup, hence the escaping, which the SRT writer
    // does not do.
    subtitles::append_vtt_escaped(out, utils::trim_white_space(segment.text));
    out += "\n\n";
  }
  return out;
}

std::string segments_to_text(const std::vector<model::SubtitleSegment>& segments) {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The space goes before each segment but the first: " Hi " and "there" give "Hi there".
    if (i > 0) out += ' ';
    out += utils::trim_white_space(segments[i].text);
  }
  return out;
}

}  // namespace vexorant::commands::transcription_core
