// The chunk planner.
#include "commands/transcription_core/chunk_plan.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "commands/transcription_core/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// A remainder below this share of the piece length joins the last piece: under 180 s for 600 s
// pieces.
constexpr double kLastPieceShare = 0.3;
// No quiet point is accepted closer to the previous cut than this share of a piece, so each cut
// moves forward and the planning loop ends.
constexpr double kMinimumPieceShare = 0.5;
constexpr double kCutSearchReach = 30.0;
constexpr double kStartSearchReach = 5.0;

// The midpoint nearest `target` of the ranges wholly inside [lo, hi]; the first one met
// wins a tie.
std::optional<double> nearest_midpoint(const std::vector<SilenceRange>& ranges, double lo, double hi, double target) {
  std::optional<double> best;
  double best_distance = 0.0;
  for (const SilenceRange& range : ranges) {
    if (!(range.start >= lo && range.end <= hi)) continue;
    const double m = midpoint(range);
    const double distance = std::fabs(m - target);
    if (!best || distance < best_distance) {
      best = m;
      best_distance = distance;
    }
  }
  return best;
}

// Looks for quiet around `overlap` seconds before the previous cut, but never after that cut, so
// no gap opens between pieces. With a cut at 600 s and an overlap of 10 s it searches 585 to 600 s
// for the midpoint nearest 590 s, and takes 590 s itself if there is none.
double piece_start(bool first, double previous_cut, const std::vector<SilenceRange>& silences, double overlap) {
  if (first) return 0.0;
  const double lo = std::max(previous_cut - overlap - kStartSearchReach, 0.0);
  if (auto quiet = nearest_midpoint(silences, lo, previous_cut, previous_cut - overlap)) return *quiet;
  return std::max(previous_cut - overlap, 0.0);
}

}  // namespace

std::vector<AudioChunk> plan_audio_chunks(double duration, const std::vector<SilenceRange>& silences,
                                          const TranscriptionConfig& config) {
  const double chunk = static_cast<double>(config.chunk_duration_secs);
  const double overlap = static_cast<double>(config.chunk_overlap_secs);
  if (chunk + overlap >= duration) return {AudioChunk{0, 0.0, duration}};
  // Without a positive piece length no cut moves forward, and an endless recording has
  // no last piece: either would plan forever.
  if (!(chunk > 0.0) || std::isinf(duration)) {
    logger::debug(log_target, "[Sub:Chunk] Created {} chunks for {:.1f}s audio", 0, duration);
    return {};
  }

  std::vector<AudioChunk> plan;
  double previous_cut = 0.0;
  std::size_t index = 0;
  bool first = true;
  // A duration that is not a number fails this comparison, which leaves the plan empty.
  while (duration > previous_cut) {
    const double ideal = std::min(previous_cut + chunk, duration);
    // For 1300 s in 600 s pieces, the first ideal cut leaves 700 s and planning goes on. If that
    // cut stays at 600 s, the next ideal of 1200 s leaves 100 s, less than 180 s, so the second
    // piece runs to the end.
    if (duration - ideal < kLastPieceShare * chunk) {
      plan.push_back(AudioChunk{index, piece_start(first, previous_cut, silences, overlap), duration});
      break;
    }
    // The half-piece bound matters for short pieces: with 40 s pieces and no previous cut, the
    // reach alone would allow a cut at 10 s, while this bound raises it to 20 s.
    const double lo = std::max(ideal - kCutSearchReach, previous_cut + kMinimumPieceShare * chunk);
    const double hi = std::min(ideal + kCutSearchReach, duration);
    double cut = ideal;
    if (auto quiet = nearest_midpoint(silences, lo, hi, ideal)) {
      cut = *quiet;
      logger::debug(log_target, "[Sub:Chunk] Chunk {} split at {:.1f}s (silence point, ideal was {:.1f}s)", index + 1,
                    cut, ideal);
    } else {
      logger::info(log_target, "[Sub:Chunk] Chunk {} split at {:.1f}s (no silence found near {:.1f}s)", index + 1, cut,
                   ideal);
    }
    // The start depends on the cut before this one, so the piece is stored before previous_cut
    // moves on.
    plan.push_back(AudioChunk{index, piece_start(first, previous_cut, silences, overlap), cut});
    previous_cut = cut;
    if (previous_cut >= duration) break;
    ++index;
    first = false;
  }
  logger::debug(log_target, "[Sub:Chunk] Created {} chunks for {:.1f}s audio", plan.size(), duration);
  return plan;
}

}  // namespace vexorant::commands::transcription_core
