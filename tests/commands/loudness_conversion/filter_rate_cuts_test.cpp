// The model road's cuts: whole seconds, in order, covering the recording, with the shape
// each is meant to have.
#include "commands/loudness_conversion/filter_rate_cuts.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vexorant::commands::loudness_conversion {
namespace {

struct CutCase {
  double seconds;
  std::size_t count;
};

void expect_whole_cover(const std::vector<FilterRateStretch>& cuts, const char* what) {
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
    std::size_t pieces;
  } cases[] = {
      // Too short for two pieces, or of no length that can be read: the one pass.
      {239.9, 1},
      {0.0, 1},
      {-5.0, 1},
      {std::numeric_limits<double>::infinity(), 1},
      {std::numeric_limits<double>::quiet_NaN(), 1},
      {240.0, 2},
      {400.0, 3},
      // The budget caps a round; longer pieces than allowed take whole rounds more.
      {3600.0, 4},
      {4000.0, 4},
      {4000.1, 8},
      {7200.0, 8},
      {36000.0, 36},
  };
  for (const auto& c : cases) EXPECT_EQ(planned_pieces(c.duration, limits), c.pieces) << c.duration;
  limits.max_segment_secs = 0.0;
  EXPECT_EQ(planned_pieces(36000.0, limits), 4U) << "no longest piece: one round";
}

TEST(FilterRateCuts, BothCoverTheRecordingOnWholeSecondsInOrder) {
  const CutCase cases[] = {{3600.0, 8}, {3600.4, 8}, {245.0, 2}, {600.0, 5}, {7.0, 8}, {0.0, 8}, {1000.0, 1}};
  for (const CutCase& c : cases) {
    const auto measuring = measuring_stretches(c.seconds, c.count);
    const auto pieces = growing_pieces(c.seconds, c.count);
    expect_whole_cover(measuring, "measuring");
    expect_whole_cover(pieces, "pieces");
    EXPECT_LE(measuring.size(), std::max<std::size_t>(c.count, 1));
    EXPECT_LE(pieces.size(), std::max<std::size_t>(c.count, 1));
  }
  // Where there are enough whole seconds, there are as many as asked for.
  EXPECT_EQ(measuring_stretches(3600.0, 8).size(), 8u);
  EXPECT_EQ(growing_pieces(3600.0, 8).size(), 8u);
  EXPECT_EQ(measuring_stretches(0.0, 8).size(), 1u);
}

std::vector<double> lengths(const std::vector<FilterRateStretch>& cuts, double seconds) {
  std::vector<double> out;
  for (const auto& cut : cuts) {
    const double end = cut.to ? static_cast<double>(*cut.to) : seconds * kFilterRate;
    out.push_back((end - static_cast<double>(cut.from)) / kFilterRate);
  }
  return out;
}

TEST(FilterRateCuts, MeasuringStretchesShrinkSoThatReadsFromTheStartEndTogether) {
  const double seconds = 3600.0;
  const auto cuts = measuring_stretches(seconds, 8);
  const auto length = lengths(cuts, seconds);
  // What each read costs: its own stretch, and the decode of everything before it.
  std::vector<double> cost;
  for (std::size_t k = 0; k < cuts.size(); ++k) {
    cost.push_back(length[k] + kSkippedDecodeShare * static_cast<double>(cuts[k].from / kFilterRate));
  }
  for (std::size_t k = 1; k < cuts.size(); ++k) {
    EXPECT_LT(length[k], length[k - 1]) << k;
    EXPECT_NEAR(cost[k], cost[0], 2.0) << k;
  }
}

TEST(FilterRateCuts, PiecesGrowAlongTheRecording) {
  const double seconds = 3600.0;
  const auto length = lengths(growing_pieces(seconds, 8), seconds);
  for (std::size_t k = 1; k < length.size(); ++k) EXPECT_NEAR(length[k] / length[k - 1], kPieceGrowth, 0.02) << k;
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
