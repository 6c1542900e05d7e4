// A recording read at the loudness filter's rate by ffmpeg, stretch by stretch: measured
// for the filter's model, or gained by the model and turned into the conversion's 16 kHz
// mono as the one pass turns the filter's output. ffmpeg makes the filter's input with
// the same chain the one pass uses, so the samples are the very ones the filter reads.
// Every read decodes the recording from its start, and a stretch is kept from a little
// before it: the resampler and the weighting need that much history to give the samples
// a read of the whole recording would.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "commands/loudness_conversion/loudness_filter_model.hpp"

namespace vexorant::commands::loudness_conversion {

// The recording to read, and whether its sound starts at the very start of its timeline.
struct FilterRateInput {
  std::filesystem::path file;
  bool starts_at_zero = false;
};

// A stretch of the recording at the filter's rate: [from, to) in samples there; no `to`
// reads to the end.
struct FilterRateStretch {
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
};

// What the filter would read of one stretch.
struct MeasuredStretch {
  int channels = 0;
  // The stream's speaker mask (0x3 for stereo), which the one pass mixes to mono by.
  std::uint32_t channel_mask = 0;
  // The stretch's blocks, and as many of the blocks before it as were asked for (so that
  // a neighbour's reading can be checked against them).
  std::vector<FilterBlock> blocks;
  std::int64_t frames = 0;  // counted from `from`
};

// What the filter's first frame (its first 3 s) reads, and the stream's count of
// channels, told as soon as it is measured.
using FirstFrameBlocks = std::function<void(std::span<const FilterBlock>, int channels)>;

// The stretch's blocks, with `overlap` blocks before it. Fails with why. A stretch that
// starts at the recording's start tells `first_frame` its first frame's blocks.
std::expected<MeasuredStretch, std::string> measure_filter_stretch(const std::filesystem::path& ffmpeg,
                                                                   const FilterRateInput& input,
                                                                   const FilterRateStretch& stretch,
                                                                   std::int64_t overlap, std::stop_token stop,
                                                                   const FirstFrameBlocks& first_frame = {});

// The samples [from, from + count) at the filter's rate, interleaved; fewer at the end.
std::expected<std::vector<float>, std::string> read_filter_samples(const std::filesystem::path& ffmpeg,
                                                                   const FilterRateInput& input,
                                                                   std::int64_t from, std::int64_t count,
                                                                   std::stop_token stop);

// Writes the stretch as the conversion's 16 kHz mono float samples: the filter's input
// times `gain`, through the same conversion the one pass makes of the filter's output.
// The stretch's first blocks read are checked against `measured` (the whole recording's
// blocks), so that a read that did not start where it was asked to is never written.
std::expected<void, std::string> write_gained_stretch(const std::filesystem::path& ffmpeg,
                                                      const FilterRateInput& input,
                                                      const FilterRateStretch& stretch, const FilterGain& gain,
                                                      std::uint32_t channel_mask, int channels,
                                                      std::span<const FilterBlock> measured,
                                                      const std::filesystem::path& part, std::stop_token stop);

// How many of the conversion's samples a stretch that starts at `from` leaves before its
// own at the start of what `write_gained_stretch` wrote.
std::int64_t gained_stretch_lead(std::int64_t from);

// A time at the filter's rate, on whole 100 ms blocks, as ffmpeg takes it ("12.3").
std::string seconds_text(std::int64_t samples);

// True when two readings of the same blocks agree (a stretch read from two starting
// points gives them within rounding).
bool same_blocks(std::span<const FilterBlock> a, std::span<const FilterBlock> b);

}  // namespace vexorant::commands::loudness_conversion
