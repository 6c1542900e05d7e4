#include "commands/loudness_conversion/filter_rate_cuts.hpp"

#include <algorithm>
#include <cmath>

#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "runtime/usable_cores.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// Stretches that start at each of `starts` (in seconds, rounded down to whole ones),
// dropping any that would not start after the one before, the last one running to the
// end.
std::vector<FilterRateStretch> stretches_from(const std::vector<double>& starts) {
  std::vector<FilterRateStretch> stretches;
  for (const double start : starts) {
    const std::int64_t from = static_cast<std::int64_t>(std::floor(start)) * kFilterRate;
    if (!stretches.empty() && from <= stretches.back().from) continue;
    if (!stretches.empty()) stretches.back().to = from;
    stretches.push_back({from, std::nullopt});
  }
  return stretches;
}

}  // namespace

unsigned segments_at_once(const LoudnessSegmentLimits& limits) {
  return limits.max_segments != 0 ? limits.max_segments : runtime::usable_cores();
}

std::size_t planned_pieces(double duration_secs, const LoudnessSegmentLimits& limits) {
  const double usable = std::isfinite(duration_secs) ? std::max(duration_secs, 0.0) : 0.0;
  const double fitting = limits.min_segment_secs > 0.0 ? std::floor(usable / limits.min_segment_secs) : 1.0;
  const auto count = static_cast<std::size_t>(std::min(fitting, static_cast<double>(segments_at_once(limits))));
  if (count < 2) return 1;
  if (!(limits.max_segment_secs > 0.0)) return count;
  const double rounds = std::ceil(usable / (limits.max_segment_secs * static_cast<double>(count)));
  return count * static_cast<std::size_t>(std::max(rounds, 1.0));
}

std::vector<FilterRateStretch> even_pieces(double seconds, std::size_t count) {
  if (count < 2 || !(seconds > 0.0)) return stretches_from({0.0});
  std::vector<double> starts;
  for (std::size_t k = 0; k < count; ++k) starts.push_back(seconds * static_cast<double>(k) / static_cast<double>(count));
  return stretches_from(starts);
}

}  // namespace vexorant::commands::loudness_conversion
