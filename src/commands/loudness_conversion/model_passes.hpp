// The model road's two passes over the recording, each a segment pass (segment_pass.hpp):
// the first measures what the loudness filter reads of every segment; the second makes
// the conversion's samples of every segment, the filter's input times the modelled gain
// turned into 16 kHz mono as the one pass turns the filter's output. Both run ffmpeg on
// the very samples the filter reads: the decoded stream resampled to the filter's rate
// with the same resampler the one pass's timeline filter is.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/loudness_conversion/filter_rate_cuts.hpp"
#include "commands/loudness_conversion/loudness_filter_model.hpp"
#include "commands/loudness_conversion/segment_pass.hpp"

namespace vexorant::commands::loudness_conversion {

// What the filter's first frame (its first 3 s) reads, and the stream's count of
// channels, told as soon as it is measured.
using FirstFrameBlocks = std::function<void(std::span<const FilterBlock>, int channels)>;

// What the filter reads of the whole recording.
struct MeasuredRecording {
  std::vector<FilterBlock> blocks;
  std::int64_t frames = 0;
  // The decode it was measured on: the stream's format (its speaker mask is what the one
  // pass mixes to mono by), and what the second pass must decode again.
  SegmentPassResult decode;
};

// Measures the recording in `segments` (in order, the last to the end) on `workers`
// workers. Each segment is measured with the filter's 3 s window before it, which must be
// what the segment before it measured: the two readings meet sample for sample. The
// weighting's state is carried from each segment into the next, as the filter carries it
// through the recording. The first segment tells `first_frame` its first frame's blocks
// once they are measured. Each worker holds its segment at the filter's rate until it is
// measured, and the one before while that is measured: 23 s of stereo is 35 MB, so 70 MB
// a worker at most; a segment counts as consumed in the pass's window once it is
// measured. Fails with why.
std::expected<MeasuredRecording, std::string> measure_recording(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& input,
                                                                std::span<const Segment> segments,
                                                                unsigned workers, const FirstFrameBlocks& first_frame,
                                                                std::stop_token stop);

// Where the made samples of each segment go: `samples` in order as they are made, then
// `done` once the segment is whole.
struct GainedSegmentSink {
  std::function<void(std::size_t segment, std::span<const float> samples)> samples;
  std::function<void(std::size_t segment)> done;
};

// Makes the conversion's 16 kHz samples of every segment: the filter's input times
// `gain`, through the one pass's own conversion of the filter's output. Each worker is
// one ffmpeg that resamples its stream as the first pass did, multiplies every sample by
// the gain (which it reads beside the stream, one value a frame) and converts the
// product. Segments are handed out within `window`, which the caller releases each from
// once it has taken the segment's samples. The recording must decode as it did for
// `measured`, or the pass fails (after the samples went out: the caller then makes the
// output otherwise). Fails with why.
std::expected<void, std::string> make_gained_segments(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& input,
                                                      std::span<const Segment> segments, unsigned workers,
                                                      const FilterGain& gain, const MeasuredRecording& measured,
                                                      SegmentWindow& window, const GainedSegmentSink& sink,
                                                      std::stop_token stop);

}  // namespace vexorant::commands::loudness_conversion
