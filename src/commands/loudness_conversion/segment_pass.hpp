// One pass of the model road over the recording: decoded once, at its own rate, and cut
// into segments that a few ffmpeg workers, started once for the whole pass, take in turn.
// Each worker is given its segments one after the other in one stream, each with some of
// the sound before it (the lead: at least a second, in whole seconds) and a little after
// it: its resamplers forget what came before within milliseconds, so what it makes of a
// segment is what a read of the whole recording makes of it. Every length handed on keeps
// the resamplers on the phase a read from the start has.
//
// The decode hands out the segments in order, each to the worker whose turn it is, within
// the pass's window (segment_window.hpp): so the recording is decoded once whatever its
// length and however many workers there are, what is held of it between the decode and
// the consumer is a few segments, and nothing goes to disk.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/loudness_conversion/filter_rate_cuts.hpp"
#include "commands/loudness_conversion/native_decode.hpp"
#include "commands/loudness_conversion/segment_window.hpp"
#include "runtime/process.hpp"

namespace vexorant::commands::loudness_conversion {

// One segment as its worker is given it, at the filter's rate: the segment [from, to)
// within [fed_from, fed_to) (no `to`: to the end of the recording).
struct FedSegment {
  std::size_t index = 0;
  std::int64_t fed_from = 0;
  std::optional<std::int64_t> fed_to;
  std::int64_t from = 0;
  std::optional<std::int64_t> to;
};

// What a worker's ffmpeg reads of its stream at a time, in bytes: its WAV reader otherwise
// hands on a few milliseconds of sound per read, which then cost more than the sound. A
// read waits until it is whole (or the stream ends), so a worker ends a segment only once
// its stream runs this far past the segment's end.
inline constexpr std::int64_t kWorkerReadBytes = 262144;

// The filter-rate samples a worker is given after a segment, for a recording
// at `rate` Hz: at least 200 ms, on whole 100 ms blocks, and a whole count of the
// resampler's phase period at that rate.
std::int64_t fed_tail(int rate);

class SegmentPass;

// How a worker is given the segments of the recording, as the decode reaches them.
class WorkerFeed {
 public:
  WorkerFeed(SegmentPass& pass, std::size_t worker) : pass_(pass), worker_(worker) {}
  // Writes the worker's stream (a float WAV stream at the recording's rate) until its
  // last segment is written. False when a write failed or the pass stopped.
  bool write(runtime::ChildInput& input);
  // The worker's `k`-th segment, waited for; none when it gets no more, or once `also`
  // is stopped (the child it feeds has ended, say).
  std::optional<FedSegment> segment(std::size_t k, std::stop_token also = {});
  // Whether the worker has a `k`-th segment, without waiting: none while that is not known
  // yet.
  std::optional<bool> has_segment(std::size_t k);
  // The recording's format, waited for; none when the pass stopped first.
  std::optional<NativeFormat> format();

 private:
  SegmentPass& pass_;
  std::size_t worker_;
};

// What a worker does with its feed, until its last segment is made; fails with why.
using SegmentWorker = std::function<std::expected<void, std::string>(WorkerFeed&, std::stop_token)>;

struct SegmentPassResult {
  NativeFormat format;
  std::int64_t native_frames = 0;
  // A hash of the decoded samples the workers were given, which a second decode of the
  // recording must give again.
  std::uint64_t native_hash = 0;
};

// Decodes the recording and runs `workers` workers over `segments` (filter-rate
// segments in order, the last to the end), each given `lead` filter-rate samples before
// its segment. Segments are handed out within `window`, which the consumer releases them
// from and which the pass sizes (see `window_size`). Fails with the first failure; a
// segment the decode never reaches is one.
std::expected<SegmentPassResult, std::string> run_segment_pass(const std::filesystem::path& ffmpeg,
                                                               const std::filesystem::path& input,
                                                               std::span<const Segment> segments,
                                                               unsigned workers, std::int64_t lead,
                                                               const SegmentWorker& worker, SegmentWindow& window,
                                                               std::stop_token stop);

// How many segments may be out at once, for segments spanning [begins[k], ends[k]) of
// the decoded stream (no end: INT64_MAX) dealt in turn to `workers` workers, `read`
// frames a worker's read. Two for each worker, so that each has its next segment in hand
// as it ends one; more where the decode must run further ahead of the first segment out
// for its worker to end it: to a whole read of the worker's stream past its end.
std::size_t window_size(std::span<const std::int64_t> begins, std::span<const std::int64_t> ends, std::size_t workers,
                        std::int64_t read);

// Walks a worker's output, its segments one after the other at `rate` (the filter's or
// the conversion's), and tells which segment each part of it belongs to.
class WorkerOutput {
 public:
  // `each(segment, first, interleaved)`: `first` is the index of the part's first frame
  // in the recording, at `rate`.
  using Each = std::function<void(const FedSegment&, std::int64_t first, std::span<const float>)>;
  WorkerOutput(WorkerFeed& feed, int rate, int channels) : feed_(feed), rate_(rate), channels_(channels) {}
  // False when the output runs past the worker's last segment.
  bool take(std::span<const float> interleaved, const Each& each);
  // Whether the output ended where its segments end (the last one at any point), once the
  // worker's stream has ended.
  bool complete();

 private:
  WorkerFeed& feed_;
  int rate_;
  int channels_;
  std::size_t segment_ = 0;
  std::optional<FedSegment> current_;
  std::int64_t at_ = 0;  // into the current segment's fed span, at `rate`
};

}  // namespace vexorant::commands::loudness_conversion
