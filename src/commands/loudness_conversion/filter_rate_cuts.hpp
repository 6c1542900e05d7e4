// Where the model road cuts a recording: into stretches to measure, and into pieces to
// make. Every read decodes the recording from its start, so a stretch far in spends long
// before its first sample; and the single encoder takes the pieces in order. Both cuts
// lie on whole seconds, where a read from there gives the samples a read from the start
// would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/loudness_conversion.hpp"

namespace vexorant::commands::loudness_conversion {

// How many pieces are made at once: the limits' count, else one per core this process
// may run on.
unsigned segments_at_once(const LoudnessSegmentLimits& limits);

// How many pieces the recording is made in: 1 when it is shorter than two of the
// shortest piece (or its length is unknown), else one per piece made at once, in as many
// whole rounds of them as keep every piece within the longest allowed, so that no round
// runs with cores idle.
std::size_t planned_pieces(double duration_secs, const LoudnessSegmentLimits& limits);

// What decoding a second of the recording before a stretch costs, against reading a
// second of it at the filter's rate (AAC: about 1300 s a second against 160 s a second
// on a busy machine).
inline constexpr double kSkippedDecodeShare = 0.12;
// How much longer each piece is than the one before it.
inline constexpr double kPieceGrowth = 1.2;

// `count` stretches over `seconds` that shrink along the recording, so that reads that
// each start at the start of the recording all end together. Fewer when the recording
// is too short for that many whole seconds.
std::vector<FilterRateStretch> measuring_stretches(double seconds, std::size_t count);

// `count` pieces over `seconds`, each `kPieceGrowth` times the one before: the first
// ones are made early, so that the encoder runs beside the rest rather than after them
// all.
std::vector<FilterRateStretch> growing_pieces(double seconds, std::size_t count);

// `count` pieces of about equal length over `seconds`: a recording made in several
// rounds, where what bounds the temporary space is the longest piece.
std::vector<FilterRateStretch> even_pieces(double seconds, std::size_t count);

}  // namespace vexorant::commands::loudness_conversion
