// The model road's cuts: whole seconds, in order, covering the recording, with the shape
// each is meant to have.
#include "commands/loudness_conversion/filter_rate_cuts.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "commands/loudness_conversion/filter_figures.hpp"

namespace vexorant::commands::loudness_conversion {
namespace {

struct CutCase {
  double seconds;
  std::size_t count;
};

void expect_whole_cover(const std::vector<Segment>& cuts, const char* what) {
  ASSERT_FALSE(cuts.empty()) << what;
  EXPECT_EQ(cuts.front().from, 0) << what;
  EXPECT_FALSE(cuts.back().to) << what << ": the last runs to the end";
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    EXPECT_EQ(cuts[k].from % kFilterRate, 0) << what << " " << k;
    if (k + 1 < cuts.size()) {
      ASSERT_TRUE(cuts[k].to) << what << " " << k;
      EXPECT_EQ(*cuts[k].to, cuts[k + 1].from) << what << " " << k;
      EXPECT_GT(*cuts[k].to, cuts[k].from) << what << " " << k;
    }
  }
}

TEST(FilterRateCuts, PiecesComeInWholeRoundsUpToTheBudget) {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 120.0;
  limits.max_segments = 4;
  limits.max_segment_secs = 1000.0;
  const struct {
    double duration;
    std::size_t segments;
  } cases[] = {
      // Too short for two segments, or of no length that can be read: the one pass.
      {239.9, 1},
      {0.0, 1},
      {-5.0, 1},
      {std::numeric_limits<double>::infinity(), 1},
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {240.0, 2},
      {400.0, 3},
      // The budget caps a round; longer segments than allowed take whole rounds more.
      {3600.0, 4},
      {4000.0, 4},
      {4000.1, 8},
      {7200.0, 8},
      {36000.0, 36},
  };
  for (const auto& c : cases) EXPECT_EQ(planned_segments(c.duration, limits), c.segments) << c.duration;
  limits.max_segment_secs = 0.0;
  EXPECT_EQ(planned_segments(36000.0, limits), 4U) << "no longest segment: one round";
}

TEST(FilterRateCuts, EvenPiecesCoverTheRecordingOnWholeSecondsInOrder) {
  const CutCase cases[] = {{3600.0, 8}, {3600.4, 8}, {245.0, 2}, {600.0, 5}, {7.0, 8}, {0.0, 8}, {1000.0, 1},
                           {36000.0, 1800}};
  for (const CutCase& c : cases) {
    const auto segments = even_segments(c.seconds, c.count);
    expect_whole_cover(segments, "segments");
    EXPECT_LE(segments.size(), std::max<std::size_t>(c.count, 1));
  }
  // Where there are enough whole seconds, there are as many as asked for, about equal.
  const auto hour = even_segments(3600.0, 184);
  ASSERT_EQ(hour.size(), 184u);
  for (std::size_t k = 0; k + 1 < hour.size(); ++k) {
    const std::int64_t length = *hour[k].to - hour[k].from;
    EXPECT_GE(length, 19 * kFilterRate) << k;
    EXPECT_LE(length, 20 * kFilterRate) << k;
  }
  EXPECT_EQ(even_segments(7.0, 8).size(), 7u);
  EXPECT_EQ(even_segments(0.0, 8).size(), 1u);
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
