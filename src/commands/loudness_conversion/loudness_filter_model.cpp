#include "commands/loudness_conversion/loudness_filter_model.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "commands/loudness_conversion/filter_figures.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// The limiter's ring: the samples the filter has gained but not yet let out.
constexpr std::int64_t kLimiterRing = 40320;
constexpr int kGainRing = 30;
constexpr int kGaussianTaps = 21;
constexpr std::int64_t kShortTermBlocks = 30;
constexpr std::int64_t kGatingBlocks = 4;
// The filter's gate before anything is measured, and the integrated loudness it assumes.
constexpr double kMeasuredThreshold = kAbsoluteGate;
constexpr double kMeasuredIntegrated = 0.0;

struct Coefficients {
  std::array<double, 5> b{};
  std::array<double, 5> a{};
};

// The two-stage K-weighting (a high shelf, then a high pass) as one fourth-order filter,
// designed for the rate with the filter's own constants.
const Coefficients& k_weighting() {
  static const Coefficients coefficients = [] {
    Coefficients k;
    const double rate = kFilterRate;
    double f0 = 1681.974450955533;
    const double gain_db = 3.999843853973347;
    double q = 0.7071752369554196;
    double kk = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gain_db / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    std::array<double, 3> pb{0.0, 0.0, 0.0};
    std::array<double, 3> pa{1.0, 0.0, 0.0};
    const std::array<double, 3> rb{1.0, -2.0, 1.0};
    std::array<double, 3> ra{1.0, 0.0, 0.0};
    const double a0 = 1.0 + kk / q + kk * kk;
    pb[0] = (vh + vb * kk / q + kk * kk) / a0;
    pb[1] = 2.0 * (kk * kk - vh) / a0;
    pb[2] = (vh - vb * kk / q + kk * kk) / a0;
    pa[1] = 2.0 * (kk * kk - 1.0) / a0;
    pa[2] = (1.0 - kk / q + kk * kk) / a0;
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    kk = std::tan(std::numbers::pi * f0 / rate);
    ra[1] = 2.0 * (kk * kk - 1.0) / (1.0 + kk / q + kk * kk);
    ra[2] = (1.0 - kk / q + kk * kk) / (1.0 + kk / q + kk * kk);
    k.b = {pb[0] * rb[0], pb[0] * rb[1] + pb[1] * rb[0], pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0],
           pb[1] * rb[2] + pb[2] * rb[1], pb[2] * rb[2]};
    k.a = {pa[0] * ra[0], pa[0] * ra[1] + pa[1] * ra[0], pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0],
           pa[1] * ra[2] + pa[2] * ra[1], pa[2] * ra[2]};
    return k;
  }();
  return coefficients;
}

// How the filter weighs each channel by its place in the stream: front and centre 1,
// surround 1.41, the low-frequency channel (and any past the sixth) not at all.
std::vector<double> channel_weights(int channels) {
  std::vector<double> weights(static_cast<std::size_t>(channels), 0.0);
  const auto set = [&](int channel, double weight) {
    if (channel < channels) weights[static_cast<std::size_t>(channel)] = weight;
  };
  if (channels == 4) {
    set(0, 1.0), set(1, 1.0), set(2, 1.41), set(3, 1.41);
  } else if (channels == 5) {
    set(0, 1.0), set(1, 1.0), set(2, 1.0), set(3, 1.41), set(4, 1.41);
  } else {
    set(0, 1.0), set(1, 1.0), set(2, 1.0), set(4, 1.41), set(5, 1.41);
  }
  return weights;
}

double energy_to_loudness(double energy) { return 10 * std::log10(energy) + kLoudnessOffset; }

// The filter's loudness histogram: 1000 bins of 0.1 LU from -70 LUFS, each block counted
// at its bin's middle.
struct HistogramTables {
  std::array<double, 1000> energies{};
  std::array<double, 1001> boundaries{};
};

// The middle of the first bin.
constexpr double kFirstBinMiddle = -69.95;

const HistogramTables& histogram_tables() {
  static const HistogramTables tables = [] {
    HistogramTables t;
    t.boundaries[0] = std::pow(10.0, (kAbsoluteGate - kLoudnessOffset) / 10.0);
    for (int i = 0; i < 1000; ++i) t.energies[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 + kFirstBinMiddle - kLoudnessOffset) / 10.0);
    for (int i = 1; i < 1001; ++i) t.boundaries[i] = std::pow(10.0, (static_cast<double>(i) / 10.0 + kAbsoluteGate - kLoudnessOffset) / 10.0);
    return t;
  }();
  return tables;
}

std::size_t histogram_index(double energy) {
  const auto& bounds = histogram_tables().boundaries;
  std::size_t low = 0;
  std::size_t high = 1000;
  do {
    const std::size_t mid = (low + high) / 2;
    if (energy >= bounds[mid]) {
      low = mid;
    } else {
      high = mid;
    }
  } while (high - low != 1);
  return low;
}

class LoudnessHistogram {
 public:
  void add(double energy) {
    if (energy >= histogram_tables().boundaries[0]) ++counts_[histogram_index(energy)];
  }
  // The mean energy of every counted block, 10 LU down: the relative gate. Nothing when
  // no block was counted.
  std::optional<double> gate_energy() const {
    const auto& energies = histogram_tables().energies;
    double sum = 0.0;
    long long counted = 0;
    for (std::size_t j = 0; j < 1000; ++j) {
      sum += static_cast<double>(counts_[j]) * energies[j];
      counted += counts_[j];
    }
    if (counted == 0) return std::nullopt;
    return sum / static_cast<double>(counted) * std::pow(10.0, -kRelativeGateLu / 10.0);
  }
  double relative_threshold() const {
    const auto gate = gate_energy();
    return gate ? energy_to_loudness(*gate) : kAbsoluteGate;
  }
  double integrated() const {
    const auto& tables = histogram_tables();
    const auto gate = gate_energy();
    if (!gate) return -HUGE_VAL;
    std::size_t start = 0;
    if (*gate >= tables.boundaries[0]) {
      start = histogram_index(*gate);
      if (*gate > tables.energies[start]) ++start;
    }
    double sum = 0.0;
    long long counted = 0;
    for (std::size_t j = start; j < 1000; ++j) {
      sum += static_cast<double>(counts_[j]) * tables.energies[j];
      counted += counts_[j];
    }
    if (counted == 0) return -HUGE_VAL;
    return energy_to_loudness(sum / static_cast<double>(counted));
  }

 private:
  std::array<long long, 1000> counts_{};
};

const std::array<double, kGaussianTaps>& gaussian_weights() {
  static const std::array<double, kGaussianTaps> weights = [] {
    std::array<double, kGaussianTaps> w{};
    const double sigma = 3.5;
    const int offset = kGaussianTaps / 2;
    const double c1 = 1.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
    const double c2 = 2.0 * std::pow(sigma, 2.0);
    double total = 0.0;
    for (int i = 0; i < kGaussianTaps; ++i) {
      const int x = i - offset;
      w[i] = c1 * std::exp(-(std::pow(x, 2.0) / c2));
      total += w[i];
    }
    const double adjust = 1.0 / total;
    for (auto& weight : w) weight *= adjust;
    return w;
  }();
  return weights;
}

// Short-term loudness of the blocks ending with `last` (the ones before the start count
// as silence).
double short_term(std::span<const FilterBlock> blocks, std::int64_t last) {
  if (const auto& exact = blocks[static_cast<std::size_t>(last)].short_term_energy) {
    return *exact <= 0.0 ? -HUGE_VAL : energy_to_loudness(*exact);
  }
  double sum = 0.0;
  for (std::int64_t b = std::max<std::int64_t>(0, last - kShortTermBlocks + 1); b <= last; ++b) {
    sum += blocks[static_cast<std::size_t>(b)].energy;
  }
  const double energy = sum / static_cast<double>(kShortTermBlocks * kFilterBlock);
  return energy <= 0.0 ? -HUGE_VAL : energy_to_loudness(energy);
}

// One sample through the weighting of one channel, in the filter's order of operations:
// its weighted value.
inline double weigh(std::array<double, 5>& v, double x, const Coefficients& k) {
  v[0] = x - k.a[1] * v[1] - k.a[2] * v[2] - k.a[3] * v[3] - k.a[4] * v[4];
  const double y = k.b[0] * v[0] + k.b[1] * v[1] + k.b[2] * v[2] + k.b[3] * v[3] + k.b[4] * v[4];
  v[4] = v[3];
  v[3] = v[2];
  v[2] = v[1];
  v[1] = v[0];
  return y;
}

// The filter flushes denormal state at the end of every block it weighs.
void flush_denormals(WeightingState& state) {
  for (auto& v : state) {
    for (int j = 1; j < 5; ++j) v[j] = std::fabs(v[j]) < DBL_MIN ? 0.0 : v[j];
  }
}

WeightingState silence_or(WeightingState state, int channels) {
  if (state.empty()) state.assign(static_cast<std::size_t>(channels), std::array<double, 5>{});
  return state;
}

}  // namespace

FilterInputMeter::FilterInputMeter(int channels, std::int64_t first_block, WeightingState state)
    : channels_(channels),
      first_block_(first_block),
      history_(static_cast<std::size_t>(channels),
               std::vector<double>(static_cast<std::size_t>(kHistoryBlocks * kFilterBlock), 0.0)),
      weight_(channel_weights(channels)),
      state_(silence_or(std::move(state), channels)) {
  block_sums_.assign(static_cast<std::size_t>(channels), 0.0);
}

void FilterInputMeter::add(std::span<const float> interleaved) {
  run(interleaved);
  sum_windows();
}
void FilterInputMeter::add(std::span<const double> interleaved) {
  run(interleaved);
  sum_windows();
}

template <typename Sample>
void FilterInputMeter::run(std::span<const Sample> interleaved) {
  const Coefficients& k = k_weighting();
  const std::size_t channels = static_cast<std::size_t>(channels_);
  const std::size_t total = interleaved.size() / channels;
  for (std::size_t i = 0; i < total; ++i) {
    const Sample* frame = interleaved.data() + i * channels;
    const auto kept =
        static_cast<std::size_t>(((first_block_ + std::ssize(blocks_)) % kHistoryBlocks) * kFilterBlock + in_block_);
    for (std::size_t c = 0; c < channels; ++c) {
      const double x = frame[c];
      current_.peak = std::max(current_.peak, std::fabs(x));
      if (weight_[c] == 0.0) continue;
      const double y = weigh(state_[c], x, k);
      const double square = y * y;
      block_sums_[c] += square;
      history_[c][kept] = square;
    }
    ++frames_;
    if (++in_block_ == kFilterBlock) close_block();
  }
}

WeightingState FilterInputMeter::advance(int channels, WeightingState state, std::span<const float> interleaved) {
  const Coefficients& k = k_weighting();
  const std::vector<double> weight = channel_weights(channels);
  state = silence_or(std::move(state), channels);
  const auto width = static_cast<std::size_t>(channels);
  const std::size_t total = interleaved.size() / width;
  // The weighted channels, so that the frame loop below runs their chains side by side.
  std::vector<std::size_t> weighed;
  for (std::size_t c = 0; c < width; ++c) {
    if (weight[c] != 0.0) weighed.push_back(c);
  }
  for (std::size_t begin = 0; begin < total; begin += static_cast<std::size_t>(kFilterBlock)) {
    const std::size_t end = std::min(total, begin + static_cast<std::size_t>(kFilterBlock));
    if (weighed.size() == 2) {
      // Most recordings: two chains held in registers, the same operations in the same
      // order as the meter's.
      std::array<double, 5> left = state[weighed[0]];
      std::array<double, 5> right = state[weighed[1]];
      for (std::size_t i = begin; i < end; ++i) {
        (void)weigh(left, interleaved[i * width + weighed[0]], k);
        (void)weigh(right, interleaved[i * width + weighed[1]], k);
      }
      state[weighed[0]] = left;
      state[weighed[1]] = right;
    } else {
      for (const std::size_t c : weighed) {
        std::array<double, 5> v = state[c];
        for (std::size_t i = begin; i < end; ++i) (void)weigh(v, interleaved[i * width + c], k);
        state[c] = v;
      }
    }
    if (end - begin == static_cast<std::size_t>(kFilterBlock)) flush_denormals(state);
  }
  return state;
}

void FilterInputMeter::close_block() {
  // The windows the filter reads at this block's end are summed where the meter weighed
  // all of them (from the start, the filter's ring holds silence before it), a few blocks
  // at a time.
  const std::int64_t block = first_block_ + std::ssize(blocks_);
  const std::int64_t weighed = std::ssize(blocks_) + 1;
  const Unsummed unsummed{std::ssize(blocks_),
                          block >= kGatingBlocks - 1 && (first_block_ == 0 || weighed >= kGatingBlocks),
                          first_block_ == 0 || weighed >= kShortTermBlocks};
  flush_denormals(state_);
  for (std::size_t c = 0; c < state_.size(); ++c) {
    if (weight_[c] == 0.0) continue;
    current_.energy += block_sums_[c] * weight_[c];
    block_sums_[c] = 0.0;
  }
  blocks_.push_back(current_);
  current_ = {};
  in_block_ = 0;
  unsummed_.push_back(unsummed);
  // Before the next block is kept over the oldest one these windows read.
  if (std::ssize(unsummed_) == kSummedAtOnce) sum_windows();
}

namespace {

// Sums each of `kChains` windows sample by sample, in the order of its blocks,
// into `sums`. Each sum is its own chain of additions in the filter's order; the chains
// run side by side, so that the processor works on several additions at once instead of
// waiting on each. A window of fewer blocks reads silence for the rest, which leaves its
// sum as it is (the squares are never negative).
template <std::size_t kChains>
void sum_side_by_side(std::span<const std::vector<const double*>> windows, std::span<double> sums) {
  static const std::vector<double> silence(static_cast<std::size_t>(kFilterBlock), 0.0);
  std::size_t longest = 0;
  for (const auto& window : windows) longest = std::max(longest, window.size());
  std::array<double, kChains> acc{};
  for (std::size_t b = 0; b < longest; ++b) {
    std::array<const double*, kChains> at{};
    for (std::size_t w = 0; w < kChains; ++w) {
      at[w] = w < windows.size() && b < windows[w].size() ? windows[w][b] : silence.data();
    }
    for (std::int64_t i = 0; i < kFilterBlock; ++i) {
      // Unrolled, so that every sum stays in a register of its own.
#pragma GCC unroll 8
      for (std::size_t w = 0; w < kChains; ++w) acc[w] += at[w][i];
    }
  }
  for (std::size_t w = 0; w < windows.size(); ++w) sums[w] = acc[w];
}

// The same for any number of windows, as many side by side as there are (up to eight), so
// that no chain adds silence for nothing.
void sum_windows_of(std::span<const std::vector<const double*>> windows, std::span<double> sums) {
  while (!windows.empty()) {
    const std::size_t n = windows.size() >= 8 ? 8 : windows.size() >= 4 ? 4 : windows.size() >= 2 ? 2 : 1;
    if (n == 8) sum_side_by_side<8>(windows.first(n), sums);
    if (n == 4) sum_side_by_side<4>(windows.first(n), sums);
    if (n == 2) sum_side_by_side<2>(windows.first(n), sums);
    if (n == 1) sum_side_by_side<1>(windows.first(n), sums);
    windows = windows.subspan(n);
    sums = sums.subspan(n);
  }
}

}  // namespace

void FilterInputMeter::sum_windows() {
  if (unsummed_.empty()) return;
  // The kept blocks of the window of `count` blocks ending with `block`, on channel `c`,
  // in the order the filter's ring holds them: slot by slot, not in the order of time
  // where the window wraps.
  const auto window_of = [&](std::int64_t block, std::int64_t count, std::size_t c) {
    std::array<std::int64_t, kShortTermBlocks> slots{};
    for (std::int64_t b = 0; b < count; ++b) {
      slots[static_cast<std::size_t>(b)] = ((block - b) % kShortTermBlocks + kShortTermBlocks) % kShortTermBlocks;
    }
    std::sort(slots.begin(), slots.begin() + count);
    const std::int64_t slot = block % kShortTermBlocks;
    std::vector<const double*> window;
    for (std::int64_t k = 0; k < count; ++k) {
      // The latest block up to `block` that the ring holds in that slot.
      const std::int64_t held = block - (slot - slots[static_cast<std::size_t>(k)] + kShortTermBlocks) % kShortTermBlocks;
      if (held < 0) continue;  // the silence before the recording
      window.push_back(history_[c].data() + (held % kHistoryBlocks) * kFilterBlock);
    }
    return window;
  };
  for (const std::int64_t count : {kGatingBlocks, kShortTermBlocks}) {
    std::vector<std::int64_t> wanted;
    for (const Unsummed& each : unsummed_) {
      if (count == kGatingBlocks ? each.gating : each.short_term) wanted.push_back(each.index);
    }
    if (wanted.empty()) continue;
    std::vector<double> energy(wanted.size(), 0.0);
    for (std::size_t c = 0; c < history_.size(); ++c) {
      if (weight_[c] == 0.0) continue;
      std::vector<std::vector<const double*>> windows;
      for (const std::int64_t index : wanted) windows.push_back(window_of(first_block_ + index, count, c));
      std::array<double, kSummedAtOnce> channel_sums{};
      sum_windows_of(windows, channel_sums);
      // Then the channels, weighed, as the filter adds them.
      for (std::size_t w = 0; w < wanted.size(); ++w) {
        double channel_sum = channel_sums[w];
        if (weight_[c] != 1.0) channel_sum *= weight_[c];
        energy[w] += channel_sum;
      }
    }
    for (std::size_t w = 0; w < wanted.size(); ++w) {
      FilterBlock& done = blocks_[static_cast<std::size_t>(wanted[w])];
      (count == kGatingBlocks ? done.gating_energy : done.short_term_energy) =
          energy[w] / static_cast<double>(count * kFilterBlock);
    }
  }
  unsummed_.clear();
}

std::vector<FilterBlock> FilterInputMeter::blocks() const {
  std::vector<FilterBlock> all = blocks_;
  if (in_block_ > 0) {
    FilterBlock partial = current_;
    for (std::size_t c = 0; c < state_.size(); ++c) partial.energy += block_sums_[c] * weight_[c];
    all.push_back(partial);
  }
  return all;
}

double FilterGain::at(std::int64_t frame) const {
  if (frame >= final_from_) return final_;
  if (frame < kLimiterRing) return first_;
  const std::int64_t into = frame - kLimiterRing;
  const auto k = static_cast<std::size_t>(into / kFilterBlock);
  const Ramp& ramp = ramps_[std::min(k, ramps_.size() - 1)];
  const std::int64_t n = into - static_cast<std::int64_t>(k) * kFilterBlock;
  return ramp.gain + ((static_cast<double>(n) / static_cast<double>(ramp.length)) * (ramp.next - ramp.gain));
}

// Follows the filter frame by frame: the gain ring, the loudness it reads of its input,
// and while it climbs out of a silent start, of its output.
class GainFollower {
 public:
  GainFollower(std::span<const FilterBlock> blocks, std::int64_t frames, int channels, const FilterTargets& targets,
               FilterInputSource* start)
      : blocks_(blocks), frames_(frames), channels_(channels), targets_(targets), start_(start) {}

  FilterGainResult run();

 private:
  // The gain ring smoothed around slot `at`: the 21 taps run from 10 slots before it to
  // 10 after, wrapping around the 30 slots. The filter finds the first tap with `> 0`, not
  // `>= 0`: at slot 10 it starts from slot 30, which the wrap below reads as slot 0, so
  // both forms read the same slots; this one is the filter's own.
  double smoothed(int at) const {
    const auto& weights = gaussian_weights();
    const int index = at - 10 > 0 ? at - 10 : at + 20;
    double result = 0.0;
    for (int i = 0; i < kGaussianTaps; ++i) {
      result += delta_[static_cast<std::size_t>((index + i) < kGainRing ? (index + i) : (index + i - kGainRing))] *
                weights[static_cast<std::size_t>(i)];
    }
    return result;
  }
  // The slot `by` after the one written this frame, around the ring.
  int ahead(int by) const { return index_ + by < kGainRing ? index_ + by : index_ + by - kGainRing; }
  void count_gating_blocks_to(std::int64_t last) {
    for (; gated_ <= last; ++gated_) {
      if (gated_ < kGatingBlocks - 1) continue;
      if (const auto& exact = blocks_[static_cast<std::size_t>(gated_)].gating_energy) {
        histogram_.add(*exact);
        continue;
      }
      double sum = 0.0;
      for (std::int64_t b = gated_ - kGatingBlocks + 1; b <= gated_; ++b) sum += blocks_[static_cast<std::size_t>(b)].energy;
      histogram_.add(sum / static_cast<double>(kGatingBlocks * kFilterBlock));
    }
  }
  // Weighs what the filter lets out up to `to`; false when the start could not be read.
  bool weigh_output_to(std::int64_t to);
  std::optional<std::string> limiter_acts() const;

  std::span<const FilterBlock> blocks_;
  std::int64_t frames_;
  int channels_;
  FilterTargets targets_;
  FilterInputSource* start_;

  FilterGain gain_;
  // The gain ring: one gain a 100 ms frame, slot `index_` the one written this frame.
  // The gain let out is read first, smoothed around `ahead(10)`, the slot written 20
  // frames ago: its taps reach from slot `index_` (still holding the gain of 30 frames
  // ago) to the slot written 10 frames ago, so the gain let out follows the loudness 2 s
  // late. The start at slot 1 is the filter's; any start gives the same gains, since every
  // slot is read relative to `index_`.
  std::array<double, kGainRing> delta_{};
  int index_ = 1;
  double prev_delta_ = 1.0;
  bool above_threshold_ = true;
  LoudnessHistogram histogram_;
  std::int64_t gated_ = 0;
  // What has been let out, while climbing.
  std::optional<FilterInputMeter> output_;
};

bool GainFollower::weigh_output_to(std::int64_t to) {
  const std::int64_t from = output_->frames();
  if (to <= from) return true;
  std::vector<float> samples = start_ != nullptr ? start_->samples(from, to - from) : std::vector<float>{};
  const auto channels = static_cast<std::size_t>(channels_);
  if (samples.size() != static_cast<std::size_t>(to - from) * channels) return false;
  std::vector<double> out(samples.size());
  for (std::int64_t i = 0; i < to - from; ++i) {
    const double g = gain_.at(from + i);
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t at = static_cast<std::size_t>(i) * channels + c;
      out[at] = static_cast<double>(samples[at]) * g;
    }
  }
  output_->add(std::span<const double>(out));
  return true;
}

std::optional<std::string> GainFollower::limiter_acts() const {
  const double ceiling = std::pow(10., targets_.true_peak_db / 20.);
  // A hair under the limit, for the rounding of the product.
  const double limit = ceiling * (1.0 - 1e-9);
  const auto peak_over = [&](std::int64_t from, std::int64_t to) {
    double peak = 0.0;
    for (std::int64_t b = from / kFilterBlock; b <= (to - 1) / kFilterBlock; ++b) {
      peak = std::max(peak, blocks_[static_cast<std::size_t>(b)].peak);
    }
    return peak;
  };
  const std::int64_t first_end = std::min(kLimiterRing, gain_.final_from_);
  if (peak_over(0, first_end) * gain_.first_ > limit) return "the limiter acts at the start";
  std::int64_t from = kLimiterRing;
  for (const auto& ramp : gain_.ramps_) {
    const std::int64_t to = std::min(from + ramp.length, gain_.final_from_);
    if (to > from && peak_over(from, to) * std::max(ramp.gain, ramp.next) > limit) {
      return "the limiter acts at " + std::to_string(from / kFilterBlock) + " blocks";
    }
    from += ramp.length;
  }
  if (peak_over(gain_.final_from_, frames_) * gain_.final_ > limit) return "the limiter acts at the end";
  return std::nullopt;
}

FilterGainResult GainFollower::run() {
  FilterGainResult result;
  if (frames_ < kFilterFirstFrame) {
    result.reason = "shorter than the filter's first frame";
    return result;
  }
  if (static_cast<std::int64_t>(blocks_.size()) < (frames_ + kFilterBlock - 1) / kFilterBlock) {
    result.reason = "blocks missing";
    return result;
  }
  const double target = targets_.integrated;
  gain_.frames_ = frames_;
  gain_.final_from_ = frames_ + 1;

  // The first frame: 3 s read at once.
  count_gating_blocks_to(kShortTermBlocks - 1);
  const double first_short_term = short_term(blocks_, kShortTermBlocks - 1);
  double env_short_term = 0.0;
  if (first_short_term < kMeasuredThreshold) {
    above_threshold_ = false;
    env_short_term = first_short_term <= kAbsoluteGate ? 0. : target - kMeasuredIntegrated;
  } else {
    env_short_term = first_short_term <= kAbsoluteGate ? 0. : target - first_short_term;
  }
  delta_.fill(std::pow(10., env_short_term / 20.));
  prev_delta_ = delta_[static_cast<std::size_t>(index_)];
  gain_.first_ = delta_[static_cast<std::size_t>(index_)];
  result.climbs = !above_threshold_;
  if (!above_threshold_) {
    output_.emplace(channels_);
    if (!weigh_output_to(std::min(kFilterBlock, frames_))) {
      result.reason = "the start could not be read";
      return result;
    }
  }

  // Then 100 ms at a time.
  const std::int64_t inner = frames_ - kFilterFirstFrame;
  std::int64_t read = kFilterFirstFrame;
  std::int64_t let_out = kFilterBlock;
  for (std::int64_t left = inner; left > 0;) {
    const std::int64_t length = std::min(left, kFilterBlock);
    const double gain = smoothed(ahead(10));
    const double gain_next = smoothed(ahead(11));
    gain_.ramps_.push_back({gain, gain_next, length});
    left -= length;
    read += length;
    let_out += length;
    // The gain of a frame cut short by the end of the recording is never used.
    if (length == kFilterBlock) {
      const std::int64_t last = read / kFilterBlock - 1;
      count_gating_blocks_to(last);
      const double global = histogram_.integrated();
      const double short_term_now = short_term(blocks_, last);
      const double relative_threshold = histogram_.relative_threshold();
      if (!above_threshold_) {
        if (short_term_now > kMeasuredThreshold) prev_delta_ *= kClimbStep;
        // Every frame of the climb is read again and weighed: a climb that goes on and on
        // is left to the filter.
        if (let_out > kLongestFilterClimb) {
          result.reason = "the climb out of the silent start lasts too long";
          return result;
        }
        if (!weigh_output_to(let_out)) {
          result.reason = "the start could not be read";
          return result;
        }
        // What has been let out is whole blocks.
        const std::span<const FilterBlock> out = output_->complete_blocks();
        if (short_term(out, static_cast<std::int64_t>(out.size()) - 1) >= target) {
          above_threshold_ = true;
          output_.reset();
        }
      }
      double& delta = delta_[static_cast<std::size_t>(index_)];
      if (short_term_now < relative_threshold || short_term_now <= kAbsoluteGate || !above_threshold_) {
        delta = prev_delta_;
      } else {
        const double half_range = targets_.range / 2.;
        const double env_global = std::fabs(short_term_now - global) < half_range
                                      ? short_term_now - global
                                      : half_range * ((short_term_now - global) < 0 ? -1 : 1);
        delta = std::pow(10., (env_global + (target - short_term_now)) / 20.);
      }
      prev_delta_ = delta;
    }
    index_ = ahead(1);
  }
  // The input has ended: the rest is let out at one gain.
  gain_.final_ = smoothed(ahead(10));
  gain_.final_from_ = kFilterBlock + inner;
  if (auto acts = limiter_acts()) {
    result.reason = std::move(*acts);
    return result;
  }
  result.gain = std::move(gain_);
  return result;
}

bool filter_opens_below_gate(std::span<const FilterBlock> blocks) {
  return static_cast<std::int64_t>(blocks.size()) >= kShortTermBlocks &&
         short_term(blocks, kShortTermBlocks - 1) < kMeasuredThreshold;
}

FilterGainResult follow_filter_gain(std::span<const FilterBlock> blocks, std::int64_t frames, int channels,
                                    const FilterTargets& targets, FilterInputSource* start) {
  return GainFollower(blocks, frames, channels, targets, start).run();
}

}  // namespace vexorant::commands::loudness_conversion
