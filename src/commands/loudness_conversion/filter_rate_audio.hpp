// A span of a recording read at the loudness filter's rate by ffmpeg, with the same
// chain the one pass uses, so that the samples are the very ones the filter reads. A read
// decodes the recording from its start, and a span is kept from a little before it:
// the resampler and the weighting need that much history to give the samples a read of
// the whole recording would.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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

// The samples [from, from + count) at the filter's rate, interleaved; fewer at the end.
std::expected<std::vector<float>, std::string> read_filter_samples(const std::filesystem::path& ffmpeg,
                                                                   const FilterRateInput& input,
                                                                   std::int64_t from, std::int64_t count,
                                                                   std::stop_token stop);

// A time at the filter's rate, on whole 100 ms blocks, as ffmpeg takes it ("12.3").
std::string seconds_text(std::int64_t samples);

// True when two readings of the same blocks agree (a span read from two starting
// points gives them within rounding).
bool same_blocks(std::span<const FilterBlock> a, std::span<const FilterBlock> b);

}  // namespace vexorant::commands::loudness_conversion
