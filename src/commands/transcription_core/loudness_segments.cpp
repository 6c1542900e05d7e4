#include "commands/transcription_core/loudness_segments.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include "commands/transcription_core/loudness_history.hpp"

namespace vexorant::commands::transcription_core {

namespace {

// A block's momentary window spans it and the three before it: a run that starts at a
// block has its first whole window three blocks later.
constexpr std::int64_t kWindowLead = 3;
// Readings are compared once a second.
constexpr std::int64_t kCheckEvery = 10;
// Gated content a piece must have heard, when the recording had it, so that the gain the
// filter holds through a quiet start is one it learned from the recording.
constexpr std::int64_t kHeardBlocks = 30;
// Blocks at or below it count toward no reading.
constexpr double kAbsoluteGate = -70.0;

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

std::vector<LoudnessSegment> plan_loudness_segments(double duration_secs, const LoudnessSegmentLimits& limits) {
  const double usable = std::isfinite(duration_secs) ? std::max(duration_secs, 0.0) : 0.0;
  const auto fitting = limits.min_segment_secs > 0.0 ? static_cast<std::int64_t>(usable / limits.min_segment_secs) : 1;
  const std::int64_t count = std::min<std::int64_t>(fitting, segment_budget(limits));
  if (count < 2) return {LoudnessSegment{}};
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

bool mono_mix_reads_the_same(std::span<const double> heard, std::span<const double> mono, double tolerance_lu) {
  if (heard.size() != mono.size()) return false;
  GatedLoudness whole;
  for (double block : heard) whole.add(block);
  const std::optional<double> gate = whole.relative_gate();
  if (!gate) return true;
  // What the gates drop in both readings counts toward nothing the gain follows.
  const auto gated = [&](double reading) { return reading > kAbsoluteGate && reading >= *gate; };
  for (std::size_t j = 0; j < heard.size(); ++j) {
    if (!gated(heard[j]) && !gated(mono[j])) continue;
    if (!(std::abs(heard[j] - mono[j]) <= tolerance_lu)) return false;
  }
  return true;
}

std::int64_t preroll_for_history(std::span<const double> momentary, const LoudnessSegment& segment,
                                 const LoudnessSegmentLimits& limits) {
  const auto available = static_cast<std::int64_t>(momentary.size());
  const std::int64_t start = segment.start_block;
  const std::int64_t end = std::min(segment.end_block.value_or(available), available);
  const std::int64_t planned = std::min(start, std::max<std::int64_t>(blocks_of(limits.preroll_secs), 1));
  if (start == 0 || start >= end) return planned;

  // The whole recording's readings through the piece.
  GatedLoudness whole;
  for (std::int64_t j = 0; j < start; ++j) whole.add(momentary[j]);
  const std::optional<double> gate_at_start = whole.relative_gate();
  std::int64_t heard_before = 0;
  if (gate_at_start) {
    for (std::int64_t j = 0; j < start; ++j) heard_before += momentary[j] >= *gate_at_start ? 1 : 0;
  }
  std::vector<std::optional<double>> whole_readings;
  for (std::int64_t j = start; j < end; ++j) {
    whole.add(momentary[j]);
    if ((j - start) % kCheckEvery == 0 || j + 1 == end) whole_readings.push_back(whole.integrated());
  }

  const auto holds = [&](std::int64_t preroll) {
    GatedLoudness piece;
    std::int64_t heard = 0;
    for (std::int64_t j = start - preroll + kWindowLead; j < start; ++j) {
      piece.add(momentary[j]);
      heard += gate_at_start && momentary[j] >= *gate_at_start ? 1 : 0;
    }
    if (heard < std::min(heard_before, kHeardBlocks)) return false;
    std::size_t reading = 0;
    for (std::int64_t j = start; j < end; ++j) {
      piece.add(momentary[j]);
      if ((j - start) % kCheckEvery != 0 && j + 1 != end) continue;
      if (!readings_agree(piece.integrated(), whole_readings[reading++], limits.tolerance_lu)) return false;
    }
    return true;
  };
  for (std::int64_t preroll = planned; preroll < start; preroll += planned) {
    if (holds(preroll)) return preroll;
  }
  return start;
}

}  // namespace vexorant::commands::transcription_core
