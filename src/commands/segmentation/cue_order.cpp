// Ordering of cue lists.
#include "commands/segmentation/cue_order.hpp"

#include <algorithm>
#include <cmath>

namespace vexorant::commands::segmentation {

// Sorts in place, testing for NaN before comparing because a bare `<` on NaN would break the
// strict weak ordering the sort requires.
void sort_by_start(std::vector<model::SubtitleSegment>& cues) {
  std::ranges::stable_sort(cues, [](const model::SubtitleSegment& a, const model::SubtitleSegment& b) {
    return !std::isnan(a.start) && (std::isnan(b.start) || a.start < b.start);
  });
}

}  // namespace vexorant::commands::segmentation
