// Cutting a recording into pieces for the parallel loudness conversion, and the history
// each piece must hear.
#include "commands/loudness_conversion/loudness_segments.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace vexorant::commands::loudness_conversion {
namespace {

TEST(LoudnessSegmentPlan, PiecesAreEqualWholeBlocksUpToTheBudget) {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 120.0;
  limits.max_segments = 4;
  limits.max_segment_secs = 1000.0;
  limits.preroll_secs = 30.0;
  const struct {
    double duration;
    std::vector<LoudnessSegment> expected;
  } cases[] = {
      // Too short for two pieces: one, from the start to the end, nothing heard first.
      {239.9, {LoudnessSegment{0, std::nullopt, 0}}},
      {0.0, {LoudnessSegment{0, std::nullopt, 0}}},
      {-5.0, {LoudnessSegment{0, std::nullopt, 0}}},
      {std::numeric_limits<double>::infinity(), {LoudnessSegment{0, std::nullopt, 0}}},
      {240.0, {LoudnessSegment{0, 1200, 0}, LoudnessSegment{1200, std::nullopt, 300}}},
      // The budget caps the count; the last piece takes the remainder.
      {3600.05,
       {LoudnessSegment{0, 9000, 0}, LoudnessSegment{9000, 18000, 300}, LoudnessSegment{18000, 27000, 300},
        LoudnessSegment{27000, std::nullopt, 300}}},
  };
  for (const auto& c : cases) EXPECT_EQ(plan_loudness_segments(c.duration, limits), c.expected) << c.duration;

  // Pieces longer than the longest allowed: more of them, of that length at most.
  const std::vector<LoudnessSegment> long_plan = plan_loudness_segments(7200.0, limits);
  ASSERT_EQ(long_plan.size(), 8U);
  EXPECT_EQ(long_plan[1], (LoudnessSegment{9000, 18000, 300}));
  EXPECT_EQ(long_plan[7], (LoudnessSegment{63000, std::nullopt, 300}));

  limits.preroll_secs = 200.0;
  // A pre-roll never reaches before the start of the recording.
  EXPECT_EQ(plan_loudness_segments(300.0, limits)[1], (LoudnessSegment{1500, std::nullopt, 1500}));
}

// Momentary readings: `seconds` of blocks at `level`, in order.
std::vector<double> levels(std::initializer_list<std::pair<double, double>> stretches) {
  std::vector<double> blocks;
  for (auto [seconds, level] : stretches) blocks.insert(blocks.end(), static_cast<std::size_t>(seconds * 10), level);
  return blocks;
}

TEST(LoudnessHistory, APieceHearsAsMuchOfTheRecordingAsItsGainDependsOn) {
  LoudnessSegmentLimits limits;
  limits.preroll_secs = 10.0;
  limits.tolerance_lu = 0.5;
  const struct {
    const char* name;
    std::vector<double> momentary;
    LoudnessSegment piece;
    std::int64_t expected;
  } cases[] = {
      {"a steady level needs only the planned pre-roll", levels({{400, -20.0}}), {2000, 3000, 100}, 100},
      {"the first piece hears nothing", levels({{400, -20.0}}), {0, 2000, 0}, 0},
      // The whole recording's loudness is held up by the loud start, so a quiet stretch
      // keeps the old gain: the piece must hear enough of that start to read the same.
      {"a long quiet stretch after a loud start", levels({{100, -15.0}, {300, -40.0}}), {2000, 3000, 100}, 1100},
      // A quieter stretch long ago still lowers the whole recording's reading by 0.56 LU;
      // the piece settles once it has heard that stretch too.
      {"an earlier level change is heard again",
       levels({{100, -20.0}, {50, -24.0}, {250, -20.0}}),
       {2500, 4000, 100},
       1100},
      // Only the first 10 s pass the whole recording's gate: nothing short of them matches.
      {"a loud start long ago takes the whole history", levels({{10, -15.0}, {390, -40.0}}), {2000, 3000, 100}, 2000},
      // Silence teaches the filter no gain: the piece must hear 3 s of gated sound first.
      {"silence before the piece is no history",
       levels({{100, -20.0}, {100, -120.7}, {200, -20.0}}),
       {2000, 3000, 100},
       1100},
      {"a piece past the end of the readings keeps its plan", levels({{100, -20.0}}), {2000, std::nullopt, 100}, 100},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preroll_for_history(c.momentary, c.piece, limits), c.expected) << c.name;
  }
}

// The filter takes its first 3 s as sound, and steers its gain from them as the one
// pass does, only when they read as sound the recording's gate lets through.
TEST(LoudnessHistory, SoundStartsWhereTheFilterFirstHearsGatedSound) {
  const std::vector<double> quiet_speech = levels({{10, -45.0}});
  EXPECT_TRUE(sound_starts_at(quiet_speech, 0));
  EXPECT_FALSE(sound_starts_at(levels({{10, -120.7}}), 0));
  // Near the filter's threshold an error of the analysis could land either side of it.
  EXPECT_FALSE(sound_starts_at(levels({{10, -67.0}}), 0));
  // Speech that resumes 2 s into the first 3 s, and the gate's view of it.
  const std::vector<double> resumed = levels({{100, -20.0}, {2, -120.7}, {8, -20.0}});
  EXPECT_TRUE(sound_starts_at(resumed, 1000));
  EXPECT_FALSE(sound_starts_at(levels({{100, -20.0}, {3, -120.7}, {8, -35.0}}), 1000));
}

TEST(LoudnessHistory, APreRollThatWouldStartInAPauseStartsInTheSoundBeforeIt) {
  LoudnessSegmentLimits limits;
  limits.preroll_secs = 10.0;
  // The piece at 200 s follows a 95 s pause: its planned pre-roll is all silence.
  const std::vector<double> momentary = levels({{100, -30.0}, {95, -120.7}, {205, -30.0}});
  const std::int64_t from = 2000 - preroll_for_history(momentary, {2000, 3000, 100}, limits);
  EXPECT_TRUE(sound_starts_at(momentary, from)) << from;
  EXPECT_GT(from, 900);
  EXPECT_LT(from, 1000);
}

// Two seconds of digital silence, then a steady -30 LUFS against a -23 LUFS target. The
// gain climbs from the first 100 ms after the filter's first 3 s (block 30); the output
// the filter reads at block f is the sound of blocks f-59 to f-30, the 3 s windows of
// which read at least -30.46 LUFS (27 of their 30 blocks in whole 400 ms windows), under
// at least the gain it held at block f-59. That reaches the target with its margin,
// -22.5, once 159 climbs of 0.05 dB are behind block f-59: at block 247. The filter
// then steers as usual once it has heard 3 s of gated sound (block 277) and its look-ahead
// has passed them (block 307). The most it can have climbed: every block of sound up to
// 247 (228 of them), with the margin.
TEST(ClimbOutOfSilence, IsBoundedFromTheMomentaryReadings) {
  const std::vector<double> momentary = levels({{2, -std::numeric_limits<double>::infinity()}, {200, -30.0}});
  const auto climb = climb_out_of_silence(momentary, -23.0);
  ASSERT_TRUE(climb.has_value());
  EXPECT_EQ(climb->ends_by, 247);
  EXPECT_EQ(climb->steady_from, 307);
  EXPECT_NEAR(climb->most_gain_db, 228 * 0.050094 + 0.5, 1e-6);

  // Readings that end before the climb surely has, or before 3 s of gated sound follow
  // it, show nothing.
  EXPECT_FALSE(climb_out_of_silence(std::span(momentary).first(240), -23.0).has_value());
  EXPECT_FALSE(climb_out_of_silence(std::span(momentary).first(270), -23.0).has_value());
  // Sound too quiet to ever lift the filter's input above its threshold never climbs.
  EXPECT_FALSE(climb_out_of_silence(levels({{2, -std::numeric_limits<double>::infinity()}, {200, -72.0}}), -23.0)
                   .has_value());
}

// Up to four pieces of at least 30 s, each hearing a planned 10 s before and after itself.
LoudnessSegmentLimits four_small_pieces() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 30.0;
  limits.max_segments = 4;
  limits.preroll_secs = 10.0;
  limits.postroll_secs = 10.0;
  return limits;
}

// Four planned pieces of 100 s of a stereo recording, settled from its readings.
TEST(SettledPieces, EachPieceTakesTheRoadItsOwnStretchAllows) {
  const LoudnessSegmentLimits limits = four_small_pieces();
  const std::vector<LoudnessSegment> plan = plan_loudness_segments(400.0, limits);
  ASSERT_EQ(plan.size(), 4U);
  const std::vector<double> steady = levels({{400, -20.0}});

  // The first piece hears nothing first; the others the planned 10 s.
  auto settled = settle_segments(plan, {steady, steady, true}, limits);
  ASSERT_TRUE(settled.has_value()) << settled.error();
  ASSERT_GE(settled->size(), 2U);
  EXPECT_EQ(settled->front().preroll_blocks, 0);
  for (std::size_t k = 0; k < settled->size(); ++k) {
    EXPECT_TRUE((*settled)[k].mean_of_channels) << k;
    if (k > 0) {
      EXPECT_EQ((*settled)[k].preroll_blocks, 100) << k;
    }
  }

  // The first minute reads 3 LU lower as the mean: only the pieces that do not hear it
  // take the mean.
  settled = settle_segments(plan, {steady, levels({{60, -23.0}, {340, -20.0}}), true}, limits);
  ASSERT_TRUE(settled.has_value()) << settled.error();
  for (std::size_t k = 0; k < settled->size(); ++k) {
    const LoudnessSegment& piece = (*settled)[k];
    EXPECT_EQ(piece.mean_of_channels, piece.start_block - piece.preroll_blocks >= 600) << k;
  }
  EXPECT_TRUE(std::ranges::any_of(*settled, [](const auto& piece) { return piece.mean_of_channels; }));

  // A mono or surround stream has no mean of two channels.
  settled = settle_segments(plan, {steady, steady, false}, limits);
  ASSERT_TRUE(settled.has_value()) << settled.error();
  EXPECT_TRUE(std::ranges::none_of(*settled, [](const auto& piece) { return piece.mean_of_channels; }));

  // The one pass would start below the filter's threshold.
  const std::vector<double> silent_start = levels({{5, -120.7}, {395, -20.0}});
  EXPECT_EQ(settle_segments(plan, {silent_start, silent_start, true}, limits).error(),
            "The recording starts too quietly for pieces");
  // Only the loud first 10 s set the gain of all that follows: every piece must hear all
  // of the recording before it, which takes as long as one pass.
  const std::vector<double> loud_start = levels({{10, -15.0}, {390, -40.0}});
  EXPECT_EQ(settle_segments(plan, {loud_start, loud_start, false}, limits).error(),
            "The pieces would need about as much of the recording as one pass");
}

// What making the pieces takes, start to the encoder's end: all are made from the start,
// and the encoder still has the rest of the recording to take after each.
double makespan(const std::vector<LoudnessSegment>& pieces, std::int64_t total, const LoudnessSegmentLimits& limits) {
  double longest = 0.0;
  const auto postroll = static_cast<std::int64_t>(limits.postroll_secs * 10);
  for (const LoudnessSegment& piece : pieces) {
    const std::int64_t end = piece.end_block.value_or(total);
    const double work =
        static_cast<double>(std::min(end + postroll, total) - (piece.start_block - piece.preroll_blocks)) *
        (piece.mean_of_channels ? 0.5 : 1.0);
    longest = std::max(longest, work + limits.encoder_share * static_cast<double>(total - piece.start_block));
  }
  return longest;
}

TEST(SettledPieces, CutsLetEveryPieceBeMadeByTheTimeTheEncoderNeedsIt) {
  const LoudnessSegmentLimits limits = four_small_pieces();
  const struct {
    const char* name;
    std::vector<double> heard;
  } cases[] = {
      {"a steady level", levels({{600, -20.0}})},
      // Later pieces need more of the history before them than earlier ones.
      {"a level that falls and rises", levels({{150, -18.0}, {150, -28.0}, {150, -20.0}, {150, -26.0}})},
  };
  for (const auto& c : cases) {
    const RecordingReadings readings{c.heard, c.heard, true};
    const std::vector<LoudnessSegment> equal = plan_loudness_segments(600.0, limits);
    auto settled = settle_segments(equal, readings, limits);
    ASSERT_TRUE(settled.has_value()) << c.name << ": " << settled.error();
    // Whole pieces in order, from the start to the end, no more than were planned.
    ASSERT_LE(settled->size(), equal.size()) << c.name;
    EXPECT_EQ(settled->front().start_block, 0) << c.name;
    EXPECT_FALSE(settled->back().end_block.has_value()) << c.name;
    for (std::size_t k = 1; k < settled->size(); ++k) {
      EXPECT_EQ((*settled)[k - 1].end_block, (*settled)[k].start_block) << c.name << " " << k;
    }
    // No later than the equal pieces would be, settled the same way.
    std::vector<LoudnessSegment> equal_settled = equal;
    for (std::size_t k = 0; k < equal_settled.size(); ++k) {
      equal_settled[k].mean_of_channels = true;
      if (k > 0) equal_settled[k].preroll_blocks = preroll_for_history(c.heard, equal_settled[k], limits, c.heard);
    }
    const double balanced_time = makespan(*settled, 6000, limits);
    const double equal_time = makespan(equal_settled, 6000, limits);
    EXPECT_LT(balanced_time, equal_time - 50.0) << c.name << ": " << balanced_time << " against " << equal_time;
  }
}

// The readings of a stereo recording beside those of its mono down-mix: the pieces may
// normalise the down-mix only where the filter would steer it exactly as the stream.
TEST(MonoDownMix, ReadsTheSameOnlyWhenEveryGatedBlockAgrees) {
  const std::vector<double> speech = levels({{50, -20.0}, {10, -45.0}, {40, -22.0}});
  const auto changed = [&](std::size_t block, double by) {
    std::vector<double> mono = speech;
    mono[block] += by;
    return mono;
  };
  const struct {
    const char* name;
    std::vector<double> heard;
    std::vector<double> mono;
    bool same;
  } cases[] = {
      {"a centred voice, both channels alike", speech, speech, true},
      {"within the tolerance", speech, changed(100, -0.15), true},
      {"a loud block of wide stereo reads 3 LU lower in mono", speech, changed(100, -3.0), false},
      {"the last block counts too", speech, changed(speech.size() - 1, -0.3), false},
      // The quiet stretch lies below the relative gate: no reading the gain follows counts it.
      {"room noise in a pause, wide but gated out", speech, changed(520, -3.0), true},
      // A mix that comes out louder than the stream lifts a gated block into the count.
      {"a quiet block the mix lifts over the gate", speech, changed(520, 20.0), false},
      {"digital silence in both", levels({{10, -120.7}}), levels({{10, -120.7}}), true},
      {"readings of different lengths", speech, levels({{50, -20.0}}), false},
      // The whole recording's gate would drop the quiet first minute, but the filter's
      // gate while it plays is set by that minute alone.
      {"a quiet first minute on one channel", levels({{60, -38.0}, {90, -20.0}}), levels({{60, -41.0}, {90, -20.0}}),
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mono_mix_reads_the_same(c.heard, c.mono, 0, static_cast<std::int64_t>(c.heard.size()), 0.2), c.same)
        << c.name;
  }
  // A piece that hears only the minute after it may normalise the mean.
  EXPECT_TRUE(mono_mix_reads_the_same(levels({{60, -38.0}, {90, -20.0}}), levels({{60, -41.0}, {90, -20.0}}), 600,
                                      1500, 0.2));
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
