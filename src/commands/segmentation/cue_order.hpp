// Cue lists ordered by start time.
#pragma once

#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::segmentation {

// Stable sort by `start`, ascending; cues with equal starts keep their order. A start
// that is not a number sorts after every other, so that the order stays well defined.
void sort_by_start(std::vector<model::SubtitleSegment>& cues);

}  // namespace vexorant::commands::segmentation
