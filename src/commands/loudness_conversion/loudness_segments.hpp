// How a long recording is cut into pieces that are loudness-normalised at the same time,
// and how much of the recording each piece must hear first so that it comes out as it
// would from one pass over the whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/loudness_conversion/loudness_conversion.hpp"

namespace vexorant::commands::loudness_conversion {

// One piece, in blocks of `loudness_block_secs`.
struct LoudnessSegment {
  std::int64_t start_block = 0;
  // One past the last block kept; none for the last piece, which runs to the end.
  std::optional<std::int64_t> end_block;
  // Blocks heard (and dropped) before `start_block`.
  std::int64_t preroll_blocks = 0;
  // Whether the piece normalises the mean of a stereo stream's two channels.
  bool mean_of_channels = false;
  bool operator==(const LoudnessSegment&) const = default;
};

// Equal pieces on whole blocks; a single piece from 0 to the end when the recording is
// too short to be worth cutting.
std::vector<LoudnessSegment> plan_loudness_segments(double duration_secs, const LoudnessSegmentLimits& limits);

// How many pieces are made at once.
unsigned segments_at_once(const LoudnessSegmentLimits& limits);

// Whether the loudness filter would read the stream's mono down-mix as it reads the
// stream over blocks [from, to): every block that passes the gate the filter runs there,
// in either reading, agrees within `tolerance_lu`. The gate is the lower of the one
// pass's (from the recording's start) and the piece's (from `from`), since either filter
// steers its gain by the blocks its own gate lets through. Readings of different lengths
// never agree.
bool mono_mix_reads_the_same(std::span<const double> heard, std::span<const double> mono, std::int64_t from,
                             std::int64_t to, double tolerance_lu);

// Whether the filter, started at `block`, takes its first 3 s as sound the one pass's
// gate lets through at that point: only then does it start steering its gain at once,
// as the one pass does, rather than at 0 dB in its below-threshold state, climbing out
// slowly and only while there is sound.
bool sound_starts_at(std::span<const double> momentary, std::int64_t block);

// The pre-roll (in blocks) the piece needs: the shortest whole multiple of the planned
// pre-roll, moved back to where sound starts, after which the piece's own gated
// integrated loudness stays within the tolerance of the whole recording's at every
// second of the piece, and which holds at least 3 s the whole recording's gate lets
// through after the filter's first 3 s when the recording had that much before the
// piece. All of the recording before the piece when nothing shorter does. `whole` holds
// the momentary loudness of each block (the 400 ms window ending with that block) as the
// one pass hears it, `piece` as the piece hears it (the same when empty). A pre-roll
// longer than `longest` (blocks) is not looked for: the piece then hears all of it.
std::int64_t preroll_for_history(std::span<const double> whole, const LoudnessSegment& segment,
                                 const LoudnessSegmentLimits& limits, std::span<const double> piece = {},
                                 std::optional<std::int64_t> longest = std::nullopt);

// How the one pass leaves the state the filter starts in when the recording opens below
// its threshold: at 0 dB, the gain rising 0.05 dB every 100 ms of sound until the output
// reaches the target over 3 s, after which it steers as it does on any recording.
struct ClimbOutOfSilence {
  // The block by which the output has surely reached the target, were no peak limited.
  std::int64_t ends_by = 0;
  // The most gain (dB) the filter may have reached by then.
  double most_gain_db = 0.0;
  // The first block from which the one pass surely steers its gain as it does on a
  // recording that opens in sound: 3 s of gated sound after the climb, and the filter's
  // look-ahead past them.
  std::int64_t steady_from = 0;
};

// The climb of the one pass, bounded from the momentary readings alone: the 3 s windows
// the filter reads are bounded below and above by the 400 ms windows inside them, every
// uncertain 100 ms is taken the slow way, and the readings get a margin besides. None
// when the readings end before the climb surely has. `momentary` as for
// `preroll_for_history`; `target_lufs` is the filter's target.
std::optional<ClimbOutOfSilence> climb_out_of_silence(std::span<const double> momentary, double target_lufs);

// The readings of the whole recording the pieces are settled by.
struct RecordingReadings {
  std::vector<double> heard;
  std::vector<double> mono;
  bool stereo = false;
  // For a recording that opens below the filter's threshold, the first block from which
  // the one pass was shown to steer as usual (its climb ended with no peak limited);
  // none when that was not shown.
  std::optional<std::int64_t> steady_from;
};

// The pieces' cuts, each piece's pre-roll and road, every one shown to come out as the
// one pass would. Where the recording is made in one round, the cuts are placed so that
// the pieces, with their pre-rolls, are made by the time the encoder needs each of them
// (early pieces hear little history and are long, later ones short); otherwise they stay
// as planned. Fails with why the pieces cannot be shown to, or would not be faster than
// the one pass.
std::expected<std::vector<LoudnessSegment>, std::string> settle_segments(std::vector<LoudnessSegment> plan,
                                                                         const RecordingReadings& readings,
                                                                         const LoudnessSegmentLimits& limits);

}  // namespace vexorant::commands::loudness_conversion
