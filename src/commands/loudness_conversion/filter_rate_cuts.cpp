/*
 * Plans how a recording is divided: `planned_segments` turns its length and the limits into a
 * count, and `even_segments` turns a count into spans in samples. The count is an upper limit,
 * because starts that fall in the same whole second are merged.
 */
#include "commands/loudness_conversion/filter_rate_cuts.hpp"

#include <algorithm>
#include <cmath>

#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "runtime/usable_cores.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// Segments that start at each of `starts` (in seconds, rounded down to whole ones),
// dropping any that would not start after the one before, the last one running to the
// end.
std::vector<Segment> segments_from(const std::vector<double>& starts) {
  std::vector<Segment> segments;
  for (const double start : starts) {
    const std::int64_t from = static_cast<std::int64_t>(std::floor(start)) * kFilterRate;
    // Cutting 2.5 s in 5 gives starts 0, 0.5, 1, 1.5 and 2, which round down to 0, 0, 1, 1, 2 and
    // leave three segments.
    if (!segments.empty() && from <= segments.back().from) continue;
    // Each segment ends where the next begins, so there is neither gap nor overlap.
    if (!segments.empty()) segments.back().to = from;
    segments.push_back({from, std::nullopt});
  }
  return segments;
}

}  // namespace

unsigned segments_at_once(const LoudnessSegmentLimits& limits) {
  return limits.max_segments != 0 ? limits.max_segments : runtime::usable_cores();
}

std::size_t planned_segments(double duration_secs, const LoudnessSegmentLimits& limits) {
  const double usable = std::isfinite(duration_secs) ? std::max(duration_secs, 0.0) : 0.0;
  const double fitting = limits.min_segment_secs > 0.0 ? std::floor(usable / limits.min_segment_secs) : 1.0;
  // The minimum is taken in floating point, before the cast, so a huge quotient is never converted
  // to an integer.
  const auto count = static_cast<std::size_t>(std::min(fitting, static_cast<double>(segments_at_once(limits))));
  if (count < 2) return 1;
  if (!(limits.max_segment_secs > 0.0)) return count;
  // With 3600 s, 4 at once, a shortest segment of 60 s and a longest of 600 s, this is ceil(3600 /
  // 2400) = 2 rounds, so 8 segments of 450 s.
  const double rounds = std::ceil(usable / (limits.max_segment_secs * static_cast<double>(count)));
  return count * static_cast<std::size_t>(std::max(rounds, 1.0));
}

std::vector<Segment> even_segments(double seconds, std::size_t count) {
  // Written as a negation so that NaN also ends in one segment over everything.
  if (count < 2 || !(seconds > 0.0)) return segments_from({0.0});
  std::vector<double> starts;
  for (std::size_t k = 0; k < count; ++k) starts.push_back(seconds * static_cast<double>(k) / static_cast<double>(count));
  return segments_from(starts);
}

}  // namespace vexorant::commands::loudness_conversion
