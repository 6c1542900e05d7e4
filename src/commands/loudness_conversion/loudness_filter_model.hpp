// The gain that ffmpeg's dynamic loudness filter ("loudnorm", I/TP/LRA given, everything
// else at its defaults) gives every sample, worked out the way the filter works it out.
// The filter runs on one thread at 192 kHz and is most of the cost of a conversion; the
// gain it settles on depends only on the K-weighted energy of each 100 ms of its input,
// so the energies can be measured on all cores and the gain followed through in
// milliseconds. Where the gain would let a sample over the filter's peak limit, the
// limiter would change the sound and the model gives no answer: the filter has to run.
//
// Every figure is the filter's own: 192 kHz, frames of 100 ms after a first one of 3 s,
// the 30-frame gain ring smoothed by a 21-tap Gaussian, a 210 ms limiter ring, and
// loudness read from a histogram of 0.1 LU bins.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/loudness_conversion/filter_figures.hpp"

namespace vexorant::commands::loudness_conversion {

// The longest climb out of a silent start that the model follows: a climb reads the
// recording's samples again up to here at most.
inline constexpr std::int64_t kLongestFilterClimb = 120 * kFilterRate;

// What the filter reads of one 100 ms block of its input.
struct FilterBlock {
  // The K-weighted energy summed over the block's samples, each channel weighed as the
  // filter weighs it (1, surround 1.41, low-frequency channel left out).
  double energy = 0.0;
  // The largest sample, on any channel.
  double peak = 0.0;
  // The mean energy of the 400 ms and of the 3 s that end with this block, summed as the
  // filter sums them: sample by sample, in the order its ring holds them. A sum taken
  // otherwise rounds otherwise, a few parts in 1e15 of the gain, which is enough to turn
  // a sample of the conversion a float's step the other way now and then. None where the
  // meter did not weigh all of the window.
  std::optional<double> gating_energy;
  std::optional<double> short_term_energy;
};

// The K-weighting's state on every channel, carried from one sample to the next. Empty:
// silence, as at the recording's start.
using WeightingState = std::vector<std::array<double, 5>>;

// The filter's K-weighting of a stream of interleaved samples at 192 kHz, block by block.
// The weighting is a recursive filter whose poles lie close to 1: one started afresh
// within a recording never comes to round as the filter's does, whatever it settles on
// first. So a stretch is measured from the state the filter has where it starts, which
// `advance` reaches by weighing everything before it in order.
class FilterInputMeter {
 public:
  // `first_block`: the block of the recording the meter starts at, the weighting's state
  // there `state`. From block 0 it starts as the filter does, on a ring of silence.
  explicit FilterInputMeter(int channels, std::int64_t first_block = 0, WeightingState state = {});
  // Counts samples; a block is complete every 100 ms.
  void add(std::span<const float> interleaved);
  void add(std::span<const double> interleaved);
  // The complete blocks, and the block under way when there is one.
  std::vector<FilterBlock> blocks() const;
  std::span<const FilterBlock> complete_blocks() const { return blocks_; }
  std::int64_t frames() const { return frames_; }

  // The state after weighing `interleaved` (whole blocks, from a block's start) from
  // `state`, as a meter would reach it, without the sums that are most of a meter's work.
  static WeightingState advance(int channels, WeightingState state, std::span<const float> interleaved);

 private:
  template <typename Sample>
  void run(std::span<const Sample> interleaved);
  void close_block();
  // Fills in the windows' energies of the blocks closed since the last time.
  void sum_windows();

  // How many blocks' windows are summed at once, and so how many blocks the meter keeps
  // besides the filter's 3 s.
  static constexpr std::int64_t kSummedAtOnce = 8;
  static constexpr std::int64_t kHistoryBlocks = 30 + kSummedAtOnce;
  struct Unsummed {
    std::int64_t index;  // into `blocks_`
    bool gating;
    bool short_term;
  };

  int channels_;
  std::int64_t first_block_;
  // The squared weighted samples of the last blocks, one history per channel, block
  // `b` of the recording at `b % kHistoryBlocks`.
  std::vector<std::vector<double>> history_;
  std::vector<Unsummed> unsummed_;
  std::vector<double> weight_;
  WeightingState state_;
  std::vector<double> block_sums_;
  std::vector<FilterBlock> blocks_;
  FilterBlock current_;
  std::int64_t in_block_ = 0;
  std::int64_t frames_ = 0;
};

struct FilterTargets {
  double integrated = -23.0;
  double range = kLoudnessRange;
  double true_peak_db = kTruePeakLimit;
};

// The gain of every sample of the filter's output, which is its input delayed into
// place: one gain for the first 210 ms, a straight ramp across each later 100 ms, and one
// gain for the last 2.9 s, which the filter lets out at once when its input ends.
class FilterGain {
 public:
  double at(std::int64_t frame) const;
  std::int64_t frames() const { return frames_; }

 private:
  friend class GainFollower;
  struct Ramp {
    double gain;
    double next;
    std::int64_t length;
  };
  double first_ = 1.0;
  std::vector<Ramp> ramps_;
  std::int64_t final_from_ = 0;
  double final_ = 1.0;
  std::int64_t frames_ = 0;
};

// The start of the recording read again, at the filter's rate. While the filter climbs out
// of a start below its gate it steers by the loudness of what it has let out, so the
// model weighs that output too.
class FilterInputSource {
 public:
  virtual ~FilterInputSource() = default;
  // The samples [from, from + count) of every channel, interleaved (fewer at the end of
  // the recording); empty when the recording could not be read.
  virtual std::vector<float> samples(std::int64_t from, std::int64_t count) = 0;
};

struct FilterGainResult {
  std::optional<FilterGain> gain;
  // Why there is none.
  std::string reason;
  // Whether the recording opens below the filter's gate.
  bool climbs = false;
};

// Whether the filter, reading these first blocks of a recording, opens below its gate
// and so climbs out of a silent start (false when there are too few to tell).
bool filter_opens_below_gate(std::span<const FilterBlock> blocks);

// The filter's gain over a recording of `frames` samples at 192 kHz whose blocks are
// `blocks`. `start` reads the start of the recording again when it opens below the
// gate. No gain when the recording is shorter than the filter's first frame (it then
// normalises linearly), when a sample would reach the limiter, or when the start cannot
// be read or the climb out of it lasts over two minutes.
FilterGainResult follow_filter_gain(std::span<const FilterBlock> blocks, std::int64_t frames, int channels,
                                    const FilterTargets& targets, FilterInputSource* start);

}  // namespace vexorant::commands::loudness_conversion
