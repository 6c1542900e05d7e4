// How a long recording is cut into pieces that are loudness-normalised at the same time,
// and how much of the recording each piece must hear first so that it comes out as it
// would from one pass over the whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vexorant::commands::transcription_core {

struct LoudnessSegmentLimits {
  // No piece is shorter than this; a recording shorter than two of them is one piece.
  double min_segment_secs = 120.0;
  // At most this many pieces; 0 means one per hardware thread.
  unsigned max_segments = 0;
  // What every piece after the first hears before its own stretch, and what it hears
  // after it: the filter's gain settles over a few seconds and it looks ahead 3 s.
  double preroll_secs = 30.0;
  double postroll_secs = 10.0;
  // How far a piece's own integrated loudness may stray from the whole recording's.
  double tolerance_lu = 0.5;
  // How far, block by block, the mono down-mix may read from the stream for the pieces to
  // normalise the mean of a stereo stream's channels instead.
  double mono_tolerance_lu = 0.2;
};

// One piece, in blocks of `loudness_block_secs`.
struct LoudnessSegment {
  std::int64_t start_block = 0;
  // One past the last block kept; none for the last piece, which runs to the end.
  std::optional<std::int64_t> end_block;
  // Blocks heard (and dropped) before `start_block`.
  std::int64_t preroll_blocks = 0;
  bool operator==(const LoudnessSegment&) const = default;
};

// Equal pieces on whole blocks; a single piece from 0 to the end when the recording is
// too short to be worth cutting.
std::vector<LoudnessSegment> plan_loudness_segments(double duration_secs, const LoudnessSegmentLimits& limits);

// Whether the loudness filter would read the stream's mono down-mix as it reads the
// stream: every block that the whole recording's gates let through, in either reading,
// agrees within `tolerance_lu`. The filter's gain follows its readings alone, so it would
// then steer the same gain through both. Readings of different lengths never agree.
bool mono_mix_reads_the_same(std::span<const double> heard, std::span<const double> mono, double tolerance_lu);

// The pre-roll (in blocks) the piece needs: the shortest whole multiple of the planned
// pre-roll after which the piece's own gated integrated loudness stays
// within the tolerance of the whole recording's at every second of the piece, and which
// holds at least 3 s the whole recording's gate lets through when the recording had that
// much before the piece. All of the recording before the piece when nothing shorter does.
// `momentary` holds the momentary loudness of each block (the 400 ms window ending with
// that block).
std::int64_t preroll_for_history(std::span<const double> momentary, const LoudnessSegment& segment,
                                 const LoudnessSegmentLimits& limits);

}  // namespace vexorant::commands::transcription_core
