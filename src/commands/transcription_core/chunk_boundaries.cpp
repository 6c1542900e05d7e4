// Silence coverage, the energy fallback and the merge of cut candidates.
#include "commands/transcription_core/chunk_boundaries.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "commands/transcription_core/energy_dips.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "logger/log.hpp"
#include "utils/start_order.hpp"

namespace vexorant::commands::transcription_core {

namespace {

constexpr double kMergeGap = 0.5;

// A float-to-unsigned conversion that saturates: negative and NaN give 0.
std::uint64_t saturating_count(double value) {
  // Written as a negated comparison so that NaN, for which every ordering test is false, lands
  // here as well.
  if (!(value > 0.0)) return 0;
  // The literal rounds to 2^64 as a double. Casting that value or a larger one would be undefined,
  // so it is caught first.
  if (value >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(value);
}

double coverage_of(const std::vector<SilenceRange>& ranges, double duration, const TranscriptionConfig& config) {
  return silence_coverage(ranges, duration, static_cast<double>(config.chunk_duration_secs),
                          static_cast<double>(config.chunk_overlap_secs), coverage_window_secs);
}

}  // namespace

// Scores each planned cut twice, once for a silence around it and once for one in the overlap
// before it, and returns the share of hits. For 1000 s in chunks of 300 s, n is 4 and the cuts lie
// at 300, 600 and 900, so three hits out of six give 0.5.
double silence_coverage(const std::vector<SilenceRange>& ranges, double duration, double chunk, double overlap,
                        double window) {
  if (chunk >= duration) return 1.0;
  const std::uint64_t n = saturating_count(std::ceil(duration / chunk));
  // Also keeps the division by n - 1 at the end from dividing by zero.
  if (n < 2) return 1.0;
  if (ranges.empty()) return 0.0;
  std::uint64_t hits = 0;
  for (std::uint64_t k = 1; k < n; ++k) {
    const double p = static_cast<double>(k) * chunk;
    const bool near =
        std::ranges::any_of(ranges, [&](const SilenceRange& r) { return std::fabs(midpoint(r) - p) < window; });
    // For a cut at 300 with overlap 10 and window 5 this accepts midpoints between 285 and 300,
    // both ends excluded. A midpoint of 298 scores here and in the test above; one of 302 scores
    // only above.
    const bool before = std::ranges::any_of(ranges, [&](const SilenceRange& r) {
      const double m = midpoint(r);
      return m > p - overlap - window && m < p;
    });
    hits += static_cast<std::uint64_t>(near) + static_cast<std::uint64_t>(before);
  }
  return static_cast<double>(hits) / (2.0 * static_cast<double>(n - 1));
}

std::vector<SilenceRange> merge_boundary_candidates(std::vector<SilenceRange> ranges) {
  // The loop compares each range with the last merged one only, which is enough only when the
  // starts ascend.
  utils::stable_sort_by_start(ranges);
  std::vector<SilenceRange> merged;
  for (const SilenceRange& range : ranges) {
    // Gaps of up to half a second are closed: 10–11 and 11.4–12 become 10–12, while a range
    // starting at 11.6 stays apart.
    if (!merged.empty() && merged.back().end + kMergeGap >= range.start) {
      // The larger end is kept because a long range may contain the next one: 10–20 followed by
      // 12–13 must still end at 20.
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

std::vector<SilenceRange> detect_chunk_boundaries(std::string_view path, double duration,
                                                  const TranscriptionConfig& config, std::stop_token stop) {
  std::vector<SilenceRange> silences;
  if (auto found = detect_silence_ranges(path, config, stop)) {
    silences = std::move(*found);
  } else {
    // A failed detection is not fatal: the list stays empty, which scores 0 when there is a cut to
    // cover, and the energy search can step in.
    logger::warn(log_target, "[Sub:VAD] Silence detection failed: {}", found.error());
  }
  const double coverage = coverage_of(silences, duration, config);
  logger::info(log_target, "[Sub:VAD] Silence detection complete");
  // A stop request skips the second pass and returns what was found. On this path the silences
  // have not been through the merge.
  if (coverage >= coverage_threshold || stop.stop_requested()) return silences;

  logger::info(log_target, "[Sub:VAD] Low coverage ({:.1f}%), running energy dip detection", coverage * 100.0);
  std::vector<SilenceRange> dips;
  if (auto found = detect_energy_dips(path, energy_drop_db, stop)) {
    dips = std::move(*found);
  } else {
    logger::warn(log_target, "[Sub:Energy] Energy detection failed: {}", found.error());
  }
  // If the energy search failed, dips is empty and the silences alone are merged.
  silences.insert(silences.end(), dips.begin(), dips.end());
  std::vector<SilenceRange> merged = merge_boundary_candidates(std::move(silences));
  // The coverage is worked out again for the log only; a low value does not change the result.
  logger::info(log_target, "[Sub:VAD] After energy dip fallback: {} candidates, coverage {:.1f}%", merged.size(),
               coverage_of(merged, duration, config) * 100.0);
  return merged;
}

}  // namespace vexorant::commands::transcription_core
