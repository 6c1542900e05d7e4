// Where the model road cuts a recording into the segments it measures and makes, each
// on a worker of its own, the single encoder taking them in order. The cuts lie on whole
// seconds, where a read from there gives the samples a read from the start would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "commands/loudness_conversion/loudness_conversion.hpp"

namespace vexorant::commands::loudness_conversion {

// One segment of the recording, at the filter's rate: [from, to) in samples there; no
// `to` runs to the end of the recording.
struct Segment {
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
};

// How many segments are made at once: the limits' count, else one per core this process
// may run on.
unsigned segments_at_once(const LoudnessSegmentLimits& limits);

// How many segments the recording is made in: 1 when it is shorter than two of the
// shortest segment (or its length is unknown), else one per segment made at once, in as
// many whole rounds of them as keep every segment within the longest allowed.
std::size_t planned_segments(double duration_secs, const LoudnessSegmentLimits& limits);

// `count` segments of about equal length over `seconds`, the last to the end. Fewer when
// the recording is too short for that many whole seconds.
std::vector<Segment> even_segments(double seconds, std::size_t count);

}  // namespace vexorant::commands::loudness_conversion
