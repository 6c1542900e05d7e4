// Ordering cue lists by start.
#include "commands/segmentation/cue_order.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vexorant::commands::segmentation {
namespace {

using model::SubtitleSegment;

// Sorts one list of cues in place and checks the resulting order through the texts: starts ascend
// from the negative one, and cues whose start is NaN come last.
TEST(CueOrder, StableByStartWithNonNumbersLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<SubtitleSegment> cues{
      {3.0, 4.0, "c"}, {nan, 1.0, "x"}, {1.0, 2.0, "a1"}, {-1.0, 0.0, "neg"}, {1.0, 1.5, "a2"}, {nan, 2.0, "y"},
  };
  // Equal starts keep their input order, so "a1" stays before "a2" although it ends later, and "x"
  // before "y".
  sort_by_start(cues);
  const char* order[] = {"neg", "a1", "a2", "c", "x", "y"};
  ASSERT_EQ(cues.size(), std::size(order));
  for (std::size_t i = 0; i < cues.size(); ++i) EXPECT_EQ(cues[i].text, order[i]) << i;
}

}  // namespace
}  // namespace vexorant::commands::segmentation
