#include "commands/loudness_conversion/loudness_segments.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/loudness_history.hpp"
#include "runtime/parallel_indices.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// A block's momentary window spans it and the three before it: a run that starts at a
// block has its first whole window three blocks later.
constexpr std::int64_t kWindowLead = 3;
// Readings are compared once a second.
constexpr std::int64_t kCheckEvery = 10;
// Gated content a piece must have heard, when the recording had it, so that the gain the
// filter holds through a quiet start is one it learned from the recording.
constexpr std::int64_t kHeardBlocks = 30;
// The filter takes its first 3 s whole before it steers any gain.
constexpr std::int64_t kFirstFrame = 30;
// Where the filter's first 3 s must read, at least, to count as sound: well clear of
// the -70 LUFS its threshold state is decided at, so that no error of the analysis
// lands a piece on the other side of it.
constexpr double kSoundFloor = -65.0;
// Readings of the mean within this of a gate count as passing it.
constexpr double kGateMargin = 1.0;

double energy_of(double loudness) { return std::pow(10.0, (loudness - kLoudnessOffset) / 10.0); }

// The loudness of the filter's first 3 s when it starts at `block`: the mean energy of
// the momentary windows inside them. Digital silence adds none.
double first_frame_loudness(std::span<const double> momentary, std::int64_t block) {
  const auto size = static_cast<std::int64_t>(momentary.size());
  double energy = 0.0;
  std::int64_t count = 0;
  for (std::int64_t j = block + kWindowLead; j < std::min(block + kFirstFrame, size); ++j, ++count) {
    if (momentary[j] > kAbsoluteGate) energy += energy_of(std::min(momentary[j], 100.0));
  }
  if (count == 0 || energy <= 0.0) return -std::numeric_limits<double>::infinity();
  return kLoudnessOffset + 10.0 * std::log10(energy / static_cast<double>(count));
}

// A 3 s window of the filter spans 30 blocks; the 400 ms windows wholly inside one that
// ends at a block are those ending 0 to 26 blocks before it, and those ending 0, 4, ...
// 28 blocks before it cover it.
constexpr std::int64_t kShortTerm = 30;
// The filter's gain climbs this many dB each 100 ms out of its below-threshold state
// (a factor of 1.0058).
constexpr double kClimbPerBlock = kClimbStepDb;
// The filter's threshold of sound in that state, and the peak it holds its output under.
constexpr double kClimbThreshold = kAbsoluteGate;
// Readings of the analysis (at the stream's rate) against the filter's own (at four
// times it): allowed to differ by this much either way.
constexpr double kReadingMargin = 0.5;

std::int64_t blocks_of(double secs) { return static_cast<std::int64_t>(std::llround(secs / loudness_block_secs)); }

unsigned segment_budget(const LoudnessSegmentLimits& limits) {
  if (limits.max_segments != 0) return limits.max_segments;
  return std::max(1U, std::thread::hardware_concurrency());
}

bool readings_agree(std::optional<double> piece, std::optional<double> whole, double tolerance) {
  if (!piece || !whole) return piece.has_value() == whole.has_value();
  return std::abs(*piece - *whole) <= tolerance;
}

}  // namespace

unsigned segments_at_once(const LoudnessSegmentLimits& limits) { return segment_budget(limits); }

std::optional<ClimbOutOfSilence> climb_out_of_silence(std::span<const double> momentary, double target_lufs) {
  const auto size = static_cast<std::int64_t>(momentary.size());
  const auto energy_at = [&](std::int64_t j) {
    return j >= 0 && momentary[j] > -200.0 ? energy_of(std::min(momentary[j], 100.0)) : 0.0;
  };
  const auto loudness = [](double energy) {
    return energy > 0.0 ? kLoudnessOffset + 10.0 * std::log10(energy) : -std::numeric_limits<double>::infinity();
  };
  // Each 100 ms counts at most four times among the 400 ms windows inside a 3 s window,
  // and at least once among those that cover it.
  const auto lowest = [&](std::int64_t j) {
    double sum = 0.0;
    for (std::int64_t k = j - (kShortTerm - kWindowLead - 1); k <= j; ++k) sum += energy_at(k);
    return loudness(sum / static_cast<double>(kShortTerm));
  };
  const auto highest = [&](std::int64_t j) {
    double sum = 0.0;
    for (std::int64_t k = j; k > j - kShortTerm - 1; k -= kWindowLead + 1) sum += 4.0 * energy_at(k);
    return loudness(sum / static_cast<double>(kShortTerm));
  };
  // The gain after each block, at least and at most: it rises after every block whose
  // 3 s window reads above the threshold.
  std::vector<double> least_gain(static_cast<std::size_t>(size), 0.0);
  double least = 0.0;
  double most = 0.0;
  for (std::int64_t f = 0; f < size; ++f) {
    // The first 3 s are taken whole, before any climb.
    if (f >= kFirstFrame && lowest(f) > kClimbThreshold + kReadingMargin) least += kClimbPerBlock;
    if (highest(f) > kClimbThreshold - kReadingMargin) most += kClimbPerBlock;
    least_gain[f] = least;
    // The filter hands on the sound it heard 3 s before, under a gain no lower than the
    // one it held then; the output's 3 s window at `f` is the sound of blocks f-59 to
    // f-30 under those gains.
    const std::int64_t heard = f - kShortTerm;
    if (heard - kShortTerm + 1 < 0) continue;
    if (lowest(heard) + least_gain[heard - kShortTerm + 1] < target_lufs + kReadingMargin) continue;
    // Left by `f`. It steers as usual once it has heard 3 s of gated sound after that,
    // each 400 ms well above the gate, and its gain window has passed them.
    GatedLoudness whole;
    for (std::int64_t j = 0; j <= f; ++j) whole.add(momentary[j]);
    std::int64_t gated = 0;
    for (std::int64_t j = f + 1; j < size; ++j) {
      whole.add(momentary[j]);
      const double gate = std::max(kAbsoluteGate, whole.relative_gate().value_or(kAbsoluteGate)) + kGateMargin;
      gated = momentary[j] >= gate ? gated + 1 : 0;
      if (gated >= kShortTerm) return ClimbOutOfSilence{f, most + kReadingMargin, j + kShortTerm};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<LoudnessSegment> plan_loudness_segments(double duration_secs, const LoudnessSegmentLimits& limits) {
  const double usable = std::isfinite(duration_secs) ? std::max(duration_secs, 0.0) : 0.0;
  const auto fitting = limits.min_segment_secs > 0.0 ? static_cast<std::int64_t>(usable / limits.min_segment_secs) : 1;
  std::int64_t count = std::min<std::int64_t>(fitting, segment_budget(limits));
  if (count < 2) return {LoudnessSegment{}};
  if (limits.max_segment_secs > 0.0) {
    // Whole rounds of pieces made at once, so that no round runs with cores idle.
    const auto rounds = static_cast<std::int64_t>(std::ceil(usable / (limits.max_segment_secs * count)));
    count *= std::max<std::int64_t>(rounds, 1);
  }
  const std::int64_t length = blocks_of(usable) / count;
  const std::int64_t preroll = blocks_of(limits.preroll_secs);
  std::vector<LoudnessSegment> plan;
  plan.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k) {
    LoudnessSegment segment;
    segment.start_block = k * length;
    if (k + 1 < count) segment.end_block = (k + 1) * length;
    segment.preroll_blocks = std::min(segment.start_block, preroll);
    plan.push_back(segment);
  }
  return plan;
}

bool mono_mix_reads_the_same(std::span<const double> heard, std::span<const double> mono, std::int64_t from,
                             std::int64_t to, double tolerance_lu) {
  if (heard.size() != mono.size()) return false;
  to = std::min(to, static_cast<std::int64_t>(heard.size()));
  from = std::clamp<std::int64_t>(from, 0, to);
  GatedLoudness one_pass;
  for (std::int64_t j = 0; j < from; ++j) one_pass.add(heard[j]);
  GatedLoudness piece_heard;
  GatedLoudness piece_mono;
  for (std::int64_t j = from; j < to; ++j) {
    one_pass.add(heard[j]);
    piece_heard.add(heard[j]);
    piece_mono.add(mono[j]);
    double gate = std::numeric_limits<double>::infinity();
    for (const auto* meter : {&one_pass, &piece_heard, &piece_mono}) {
      gate = std::min(gate, meter->relative_gate().value_or(kAbsoluteGate));
    }
    gate -= kGateMargin;
    // What every gate drops in both readings counts toward nothing the gain follows.
    const auto gated = [&](double reading) { return reading > kAbsoluteGate && reading >= gate; };
    if (!gated(heard[j]) && !gated(mono[j])) continue;
    if (!(std::abs(heard[j] - mono[j]) <= tolerance_lu)) return false;
  }
  return true;
}

bool sound_starts_at(std::span<const double> momentary, std::int64_t block) {
  GatedLoudness before;
  for (std::int64_t j = 0; j < std::min<std::int64_t>(block, static_cast<std::int64_t>(momentary.size())); ++j) {
    before.add(momentary[j]);
  }
  const double floor = std::max(kSoundFloor, before.relative_gate().value_or(kSoundFloor));
  return first_frame_loudness(momentary, block) >= floor;
}

std::int64_t preroll_for_history(std::span<const double> momentary, const LoudnessSegment& segment,
                                 const LoudnessSegmentLimits& limits, std::span<const double> piece_readings,
                                 std::optional<std::int64_t> longest) {
  if (piece_readings.empty()) piece_readings = momentary;
  const auto available = static_cast<std::int64_t>(std::min(momentary.size(), piece_readings.size()));
  const std::int64_t start = segment.start_block;
  const std::int64_t end = std::min(segment.end_block.value_or(available), available);
  const std::int64_t planned = std::min(start, std::max<std::int64_t>(blocks_of(limits.preroll_secs), 1));
  if (start == 0 || start >= end) return planned;

  // The whole recording's readings through the piece, and the gate before each block.
  GatedLoudness whole;
  std::vector<double> gate_before(static_cast<std::size_t>(start), kAbsoluteGate);
  // The last block before the piece that the gate lets through, and the reading there:
  // through a pause the filter holds the gain it steered at that block, so the piece
  // must read as the whole recording does there too.
  std::int64_t last_gated = -1;
  for (std::int64_t j = 0; j < start; ++j) {
    gate_before[j] = whole.relative_gate().value_or(kAbsoluteGate);
    whole.add(momentary[j]);
    if (momentary[j] > kAbsoluteGate && momentary[j] >= whole.relative_gate().value_or(kAbsoluteGate)) last_gated = j;
  }
  // A reading costs a walk over the meter's bins: it is taken once, by a second meter.
  std::optional<double> whole_at_last_gated;
  if (last_gated >= 0) {
    GatedLoudness through_last;
    for (std::int64_t j = 0; j <= last_gated; ++j) through_last.add(momentary[j]);
    whole_at_last_gated = through_last.integrated();
  }
  const std::optional<double> gate_at_start = whole.relative_gate();
  const auto passes = [&](std::int64_t j) { return gate_at_start && momentary[j] >= *gate_at_start; };
  std::int64_t heard_before = 0;
  for (std::int64_t j = kFirstFrame; j < start; ++j) heard_before += passes(j) ? 1 : 0;
  std::vector<std::optional<double>> whole_readings;
  for (std::int64_t j = start; j < end; ++j) {
    whole.add(momentary[j]);
    if ((j - start) % kCheckEvery == 0 || j + 1 == end) whole_readings.push_back(whole.integrated());
  }
  // Whether the piece's filter, started at `from`, takes its first 3 s as sound.
  const auto sounding = [&](std::int64_t from) {
    return first_frame_loudness(piece_readings, from) >= std::max(kSoundFloor, gate_before[from]);
  };

  const auto holds = [&](std::int64_t preroll) {
    GatedLoudness piece;
    std::int64_t heard = 0;
    const std::int64_t from = start - preroll;
    for (std::int64_t j = from + kWindowLead; j < start; ++j) {
      piece.add(piece_readings[j]);
      heard += j >= from + kFirstFrame && passes(j) ? 1 : 0;
      if (j == last_gated && !readings_agree(piece.integrated(), whole_at_last_gated, limits.tolerance_lu)) {
        return false;
      }
    }
    if (heard < std::min(heard_before, kHeardBlocks)) return false;
    std::size_t reading = 0;
    for (std::int64_t j = start; j < end; ++j) {
      piece.add(piece_readings[j]);
      if ((j - start) % kCheckEvery != 0 && j + 1 != end) continue;
      if (!readings_agree(piece.integrated(), whole_readings[reading++], limits.tolerance_lu)) return false;
    }
    return true;
  };
  // The earliest start tried so far: a later one would be moved back to it again.
  std::int64_t tried = start;
  const std::int64_t search_to = std::min(start, longest.value_or(start));
  for (std::int64_t preroll = planned; preroll < search_to; preroll += planned) {
    std::int64_t from = start - preroll;
    if (from >= tried) continue;
    // A pre-roll that would start in silence starts where the sound before it does.
    while (from > 0 && !sounding(from)) --from;
    if (from == 0) break;
    tried = from;
    if (holds(start - from)) return start - from;
  }
  return start;
}

namespace {

// How each piece of a recording is made: its road and its pre-roll, and what making it
// costs (blocks heard, counting the channels' mean as half).
class PieceSettler {
 public:
  PieceSettler(const RecordingReadings& readings, const LoudnessSegmentLimits& limits)
      : readings_(readings),
        limits_(limits),
        opens_in_sound_(sound_starts_at(readings.heard, 0)),
        total_(static_cast<std::int64_t>(readings.heard.size())),
        postroll_(blocks_of(limits.postroll_secs)),
        worth_(limits.worthwhile_share * static_cast<double>(total_)) {}

  bool opens_in_sound() const { return opens_in_sound_; }
  std::int64_t total() const { return total_; }
  // The most of the recording one piece may hear for the pieces to be worth it.
  double worth() const { return worth_; }

  LoudnessSegment settle(LoudnessSegment piece) const {
    const std::span<const double> heard = readings_.heard;
    const std::int64_t heard_to = heard_until(piece);
    // No longer pre-roll is looked for; the channels' mean costs half.
    const auto useful = [&](double share) {
      return static_cast<std::int64_t>(worth_ / share) - (heard_to - piece.start_block);
    };
    piece.mean_of_channels = false;
    piece.preroll_blocks = 0;
    // The climb counts every 100 ms above the threshold, gated or not: the first piece
    // makes it with the channels the one pass hears.
    const bool climbs = !opens_in_sound_ && piece.start_block == 0;
    if (readings_.stereo && readings_.mono.size() == heard.size() && !climbs) {
      const std::int64_t preroll =
          piece.start_block > 0 ? preroll_for_history(heard, piece, limits_, readings_.mono, useful(0.5)) : 0;
      if (mono_mix_reads_the_same(heard, readings_.mono, piece.start_block - preroll, heard_to,
                                  limits_.mono_tolerance_lu)) {
        piece.mean_of_channels = true;
        piece.preroll_blocks = preroll;
      }
    }
    if (!piece.mean_of_channels && piece.start_block > 0) {
      piece.preroll_blocks = preroll_for_history(heard, piece, limits_, {}, useful(1.0));
    }
    return piece;
  }

  double work(const LoudnessSegment& piece) const {
    const auto heard_blocks = static_cast<double>(heard_until(piece) - (piece.start_block - piece.preroll_blocks));
    return heard_blocks * (piece.mean_of_channels ? 0.5 : 1.0);
  }

 private:
  std::int64_t heard_until(const LoudnessSegment& piece) const {
    const std::int64_t end = std::min(piece.end_block.value_or(total_), total_);
    return std::min(end + postroll_, total_);
  }

  const RecordingReadings& readings_;
  const LoudnessSegmentLimits& limits_;
  bool opens_in_sound_;
  std::int64_t total_;
  std::int64_t postroll_;
  double worth_;
};

// Pieces made at once all start together, so the last to end decides when the encoder
// can finish; it takes them in order, each as soon as it and those before it are made.
// Where the recording is made in one round, the cuts are placed so that every piece,
// with its pre-roll, ends by the time the encoder needs it: early pieces hear little
// history and are made long, later ones short. None where the cuts stay as planned: a
// recording made in several rounds, or too short for more than one place to cut.
std::optional<std::vector<LoudnessSegment>> balanced_cuts(const std::vector<LoudnessSegment>& plan,
                                                          const PieceSettler& settler, std::int64_t steady_from,
                                                          const LoudnessSegmentLimits& limits) {
  const std::int64_t total = settler.total();
  const auto count = static_cast<std::int64_t>(plan.size());
  if (count < 2 || count > static_cast<std::int64_t>(segment_budget(limits)) || total < 2) return std::nullopt;
  // Cuts fall on a grid of about a hundred places, never finer than the planned pre-roll.
  const std::int64_t step = std::max({blocks_of(limits.preroll_secs), (total + 127) / 128, std::int64_t{1}});
  // A piece after the first is never made more than twice the equal length. A place is
  // priced by the pre-roll a piece of that length needs, which a shorter one seldom
  // exceeds; each chosen piece is settled again for its own length afterwards.
  const std::int64_t longest = 2 * (total / count);
  std::vector<std::int64_t> grid{0};
  for (std::int64_t at = step; at + step <= total; at += step) {
    if (at >= steady_from) grid.push_back(at);
  }
  grid.push_back(total);
  const auto places = static_cast<std::int64_t>(grid.size());
  if (places < 3) return std::nullopt;

  // Each place's pre-roll and road, for the longest piece that may start there.
  std::vector<LoudnessSegment> starting(static_cast<std::size_t>(places));
  // Places 1 to places - 2: the first place needs none, the last starts no piece.
  runtime::for_each_index_in_parallel(static_cast<std::size_t>(places - 2), segment_budget(limits),
                                      [&](std::size_t index) {
                                        const auto k = static_cast<std::int64_t>(index) + 1;
                                        LoudnessSegment piece{grid[k], std::min(grid[k] + longest, total), 0};
                                        if (*piece.end_block >= total) piece.end_block.reset();
                                        starting[k] = settler.settle(piece);
                                      });
  // What the piece from place `i` to place `j` costs; the first piece hears nothing first.
  const auto cost = [&](std::int64_t i, std::int64_t j) {
    LoudnessSegment piece;
    if (i == 0) {
      piece = settler.settle(LoudnessSegment{0, j + 1 < places ? std::optional(grid[j]) : std::nullopt, 0});
    } else {
      piece = starting[i];
      piece.end_block = j + 1 < places ? std::optional(grid[j]) : std::nullopt;
    }
    return settler.work(piece);
  };
  std::vector<double> first_costs(static_cast<std::size_t>(places), 0.0);
  for (std::int64_t j = 1; j < places; ++j) first_costs[j] = cost(0, j);
  // The encoder works through the rest of the recording after a piece is made.
  const auto finish_budget = [&](double makespan, std::int64_t i) {
    return makespan - limits.encoder_share * static_cast<double>(total - grid[i]);
  };
  // The fewest pieces that reach each place within `makespan`, and the cut before it.
  const auto cuts_within = [&](double makespan) -> std::optional<std::vector<std::int64_t>> {
    std::vector<std::int64_t> pieces(static_cast<std::size_t>(places), count + 1);
    std::vector<std::int64_t> before(static_cast<std::size_t>(places), -1);
    pieces[0] = 0;
    for (std::int64_t i = 0; i + 1 < places; ++i) {
      if (pieces[i] >= count) continue;
      const double budget = finish_budget(makespan, i);
      for (std::int64_t j = i + 1; j < places; ++j) {
        if (i > 0 && grid[j] - grid[i] > longest) break;
        const double c = i == 0 ? first_costs[j] : cost(i, j);
        // Longer pieces from here cost more still.
        if (c > budget) break;
        if (pieces[i] + 1 < pieces[j]) {
          pieces[j] = pieces[i] + 1;
          before[j] = i;
        }
      }
    }
    if (pieces[places - 1] > count) return std::nullopt;
    std::vector<std::int64_t> path;
    for (std::int64_t j = places - 1; j > 0; j = before[j]) path.push_back(j);
    path.push_back(0);
    std::ranges::reverse(path);
    return path;
  };
  double low = 0.0;
  double high = 2.0 * static_cast<double>(total) + limits.encoder_share * static_cast<double>(total);
  std::optional<std::vector<std::int64_t>> best = cuts_within(high);
  if (!best) return std::nullopt;
  for (int round = 0; round < 40 && high - low > 1.0; ++round) {
    const double middle = (low + high) / 2.0;
    if (auto cuts = cuts_within(middle)) {
      best = std::move(cuts);
      high = middle;
    } else {
      low = middle;
    }
  }
  std::vector<LoudnessSegment> pieces;
  for (std::size_t k = 0; k + 1 < best->size(); ++k) {
    LoudnessSegment piece{grid[(*best)[k]], std::nullopt, 0};
    if (k + 2 < best->size()) piece.end_block = grid[(*best)[k + 1]];
    pieces.push_back(piece);
  }
  return pieces;
}

}  // namespace

std::expected<std::vector<LoudnessSegment>, std::string> settle_segments(std::vector<LoudnessSegment> plan,
                                                                         const RecordingReadings& readings,
                                                                         const LoudnessSegmentLimits& limits) {
  const PieceSettler settler(readings, limits);
  // The one pass would start at 0 dB below its threshold and climb out at its own pace:
  // a state no piece after the first reproduces. The first piece is the one pass itself
  // over its stretch; the others must start where the one pass has surely climbed out.
  if (!settler.opens_in_sound() && !readings.steady_from) {
    return std::unexpected(std::string("The recording starts too quietly for pieces"));
  }
  const std::int64_t steady_from = settler.opens_in_sound() ? 0 : *readings.steady_from;
  for (const LoudnessSegment& piece : plan) {
    if (piece.start_block > 0 && piece.start_block < steady_from) {
      return std::unexpected(std::string("The one pass is still climbing out of the recording's silent start"));
    }
  }
  if (limits.balance_cuts) {
    if (auto balanced = balanced_cuts(plan, settler, steady_from, limits)) plan = std::move(*balanced);
  }
  double cost = 0.0;
  double longest = 0.0;
  for (LoudnessSegment& piece : plan) {
    piece = settler.settle(piece);
    const double work = settler.work(piece);
    cost += work;
    longest = std::max(longest, work);
    if (std::max(longest, cost / static_cast<double>(segment_budget(limits))) >= settler.worth()) {
      return std::unexpected(std::string("The pieces would need about as much of the recording as one pass"));
    }
  }
  return plan;
}

}  // namespace vexorant::commands::loudness_conversion
