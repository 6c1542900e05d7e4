// Where the model road cuts a recording into the segments it measures and makes, each
// on a worker of its own, the single encoder taking them in order. The cuts lie on whole
// seconds, where a read from there gives the samples a read from the start would.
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
// whole rounds of them as keep every piece within the longest allowed.
std::size_t planned_pieces(double duration_secs, const LoudnessSegmentLimits& limits);

// `count` pieces of about equal length over `seconds`, the last to the end. Fewer when
// the recording is too short for that many whole seconds.
std::vector<FilterRateStretch> even_pieces(double seconds, std::size_t count);

}  // namespace vexorant::commands::loudness_conversion
