#include "commands/loudness_conversion/model_passes.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "commands/loudness_conversion/filter_figures.hpp"
#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/wav_stream.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/process.hpp"
#include "runtime/thread_start.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

// How many blocks of the segment before each segment are measured again: the filter's
// 3 s window, so that every block of the segment has the sums of its windows as the
// filter takes them, and so that the two readings can be checked to meet.
constexpr std::int64_t kOverlapBlocks = 30;
// What a worker is given before a segment: what the first pass weighs again, and a second
// before that within which the resamplers forget their start. The second pass needs only
// the second.
constexpr std::int64_t kMeasuringLead = kOverlapBlocks * kFilterBlock + kFilterRate;
constexpr std::int64_t kMakingLead = kFilterRate;
constexpr std::int64_t kDownsample = kFilterRate / kOutputRate;

// Adds a worker's input to `args`: a float WAV stream that ffmpeg reads
// `kWorkerReadBytes` at a time. Its format is known, so ffmpeg is told not to look into
// the stream before it starts: it would otherwise hold back the first megabyte or two of
// it (a minute of 8 kHz mono), and a worker would end its first segment only once that
// much of its stream came.
void add_worker_input(std::vector<std::string>& args, std::string_view pipe) {
  args.insert(args.end(), {"-probesize", "32", "-analyzeduration", "0", "-max_size", std::to_string(kWorkerReadBytes),
                           "-f", "wav", "-i", std::string(pipe)});
}

// A first-pass worker: the resampler to the filter's rate that the one pass's timeline
// filter is, given the decoded stream (whose timestamps run without a gap, as the
// timeline filter made them).
std::vector<std::string> measuring_args() {
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error"};
  add_worker_input(args, "pipe:0");
  args.insert(args.end(), {"-af", fmt::format("aresample=async=1,aformat=sample_fmts=flt:sample_rates={}", kFilterRate),
                           "-c:a", "pcm_f32le",
                           // Each packet is written whole, in one call, rather than through
                           // ffmpeg's buffer in parts of 32 kB.
                           "-avioflags", "direct", "-f", "wav", "pipe:1"});
  return args;
}

std::expected<void, std::string> run_stage(const std::filesystem::path& ffmpeg, std::vector<std::string> args,
                                           runtime::ProcessOptions options, std::string_view what) {
  options.capture_stdout = false;
  auto run = runtime::run_process(runtime::ProcessCommand{ffmpeg, std::move(args), std::nullopt}, std::move(options));
  if (!run) return std::unexpected(run.error());
  if (run->cancelled) return std::unexpected(std::string("stopped"));
  if (!run->succeeded()) {
    const std::string why = run->stderr_text.substr(0, run->stderr_text.find('\n'));
    return std::unexpected(fmt::format("{} failed{}{}", what, why.empty() ? "" : ": ", why));
  }
  return {};
}

// One segment as the first pass measures it.
struct MeasuredSegment {
  std::vector<FilterBlock> blocks;  // with the overlap blocks before it
  std::int64_t frames = 0;          // counted from `from`
};

// Where the blocks of a segment are counted from: the overlap blocks before it, but for
// the first (and any that starts within the window, counted from the recording's start).
std::int64_t counted_from(std::int64_t from) { return std::max<std::int64_t>(0, from - kOverlapBlocks * kFilterBlock); }

// The weighting's state where each segment's counted blocks start, handed from the
// measure of one segment to the next: the first starts on silence.
class WeightingChain {
 public:
  explicit WeightingChain(std::size_t segments) : states_(segments) {
    if (!states_.empty()) states_[0] = WeightingState{};
  }

  // The state for `segment` if it came already.
  std::optional<WeightingState> peek(std::size_t segment) {
    std::scoped_lock lock(mutex_);
    return states_[segment];
  }

  // The state for `segment`, waited for; none once stopped.
  std::optional<WeightingState> wait(std::size_t segment, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    given_.wait(lock, stop, [&] { return states_[segment].has_value(); });
    return states_[segment];
  }

  void pass_on(std::size_t segment, WeightingState state) {
    {
      std::scoped_lock lock(mutex_);
      if (segment >= states_.size()) return;
      states_[segment] = std::move(state);
    }
    given_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any given_;
  std::vector<std::optional<WeightingState>> states_;
};

// What one first-pass worker measures of its output, segment by segment: the blocks
// counted from `counted_from`, what comes after not counted. A segment is held whole and
// measured once it is, from the state the weighting has at its start, which comes from
// the segment before. As soon as that state is there, the weighting alone is carried
// through the samples as they come, and its state where the next segment's count starts
// passed on: so the next worker waits for no measuring, and the state keeps pace with the
// decode.
class SegmentMeter {
 public:
  SegmentMeter(int channels, const FirstFrameBlocks& first_frame, WeightingChain& chain, SegmentWindow& window,
               std::stop_token stop, std::vector<std::optional<MeasuredSegment>>& measured)
      : channels_(channels),
        first_frame_(first_frame),
        chain_(chain),
        window_(window),
        stop_(std::move(stop)),
        measured_(measured) {}

  // A part of the worker's output that belongs to `segment`, its first frame `at`. Fails
  // when stopped while waiting, or when no thread could measure.
  std::expected<void, std::string> take(const FedSegment& segment, std::int64_t at, std::span<const float> part) {
    if (!current_ || current_->index != segment.index) {
      if (auto done = finish(); !done) return done;
      current_ = segment;
      measured_current_ = false;
      held_.clear();
      start_.reset();
      carried_.clear();
      carried_frames_ = 0;
      passed_on_ = !segment.to;  // the last segment has none after it
    }
    if (measured_current_) return {};  // its tail, not counted
    const auto width = static_cast<std::size_t>(channels_);
    const std::int64_t total = static_cast<std::int64_t>(part.size() / width);
    const std::int64_t begin = std::clamp<std::int64_t>(counted_from(segment.from) - at, 0, total);
    const std::int64_t end = segment.to ? std::clamp<std::int64_t>(*segment.to - at, begin, total) : total;
    held_.insert(held_.end(), part.begin() + static_cast<std::ptrdiff_t>(begin * channels_),
                 part.begin() + static_cast<std::ptrdiff_t>(end * channels_));
    if (!start_) start_ = chain_.peek(segment.index);
    carry();
    if (segment.to && held_frames() == *segment.to - counted_from(segment.from)) return finish();
    return {};
  }

  // The segment under way is whole (or the output ended): it is measured, once, on a
  // thread of its own, so that the worker's ffmpeg runs on into the next segment
  // meanwhile; the one measured before is waited for first, so that a worker holds two
  // segments at most. Fails when stopped while waiting, or when no thread could measure.
  std::expected<void, std::string> finish() {
    if (!current_ || measured_current_) return {};
    const FedSegment segment = *current_;
    measured_current_ = true;
    if (!start_) start_ = chain_.wait(segment.index, stop_);
    if (!start_) return std::unexpected(std::string("stopped"));
    carry();
    wait_measured();
    auto started = runtime::start_named_jthread(
        "the measuring of a segment",
        [this, index = segment.index, from = segment.from, start = *start_, held = std::move(held_)] {
          const std::int64_t first = counted_from(from);
          FilterInputMeter meter(channels_, first / kFilterBlock, start);
          meter.add(std::span<const float>(held));
          constexpr auto kFirstFrameBlocks = static_cast<std::size_t>(kFilterFirstFrame / kFilterBlock);
          if (index == 0 && first_frame_ && meter.complete_blocks().size() >= kFirstFrameBlocks) {
            first_frame_(meter.complete_blocks().first(kFirstFrameBlocks), channels_);
          }
          if (stop_.stop_requested()) return;
          measured_[index] = MeasuredSegment{meter.blocks(), meter.frames() - (from - first)};
          window_.release(index);
        });
    held_ = {};
    if (!started) return std::unexpected(std::move(started.error()));
    measuring_ = std::move(*started);
    return {};
  }

  // The segment being measured is measured.
  void wait_measured() {
    if (measuring_.joinable()) measuring_.join();
  }

 private:
  std::int64_t held_frames() const { return std::ssize(held_) / channels_; }

  // Carries the weighting through what is held (in whole blocks) towards where the next
  // segment's count starts, once this one's start is known, and passes its state on there.
  void carry() {
    if (passed_on_ || !start_) return;
    if (carried_frames_ == 0) carried_ = *start_;
    const std::int64_t first = counted_from(current_->from);
    const std::int64_t next = std::max(first, counted_from(*current_->to));
    std::int64_t reach = std::min(next - first, held_frames());
    if (reach < next - first) reach -= reach % kFilterBlock;
    if (reach > carried_frames_) {
      const auto width = static_cast<std::size_t>(channels_);
      carried_ = FilterInputMeter::advance(
          channels_, std::move(carried_),
          std::span<const float>(held_).subspan(static_cast<std::size_t>(carried_frames_) * width,
                                                static_cast<std::size_t>(reach - carried_frames_) * width));
      carried_frames_ = reach;
    }
    if (carried_frames_ == next - first) {
      chain_.pass_on(current_->index + 1, carried_);
      passed_on_ = true;
    }
  }

  int channels_;
  const FirstFrameBlocks& first_frame_;
  WeightingChain& chain_;
  SegmentWindow& window_;
  std::stop_token stop_;
  std::vector<std::optional<MeasuredSegment>>& measured_;
  std::optional<FedSegment> current_;
  bool measured_current_ = false;
  // The segment's counted samples, at the filter's rate.
  std::vector<float> held_;
  // The weighting's state where the segment's count starts, once it came; and where it
  // has been carried to, for the next segment.
  std::optional<WeightingState> start_;
  WeightingState carried_;
  std::int64_t carried_frames_ = 0;
  bool passed_on_ = false;
  // Measures the segment before, the last member so that it is joined first.
  std::jthread measuring_;
};

// A first-pass worker: its feed resampled to the filter's rate by one ffmpeg, and every
// segment of it measured into `measured`. Fails with why.
std::expected<void, std::string> measure_feed(const std::filesystem::path& ffmpeg, WorkerFeed& feed,
                                              std::stop_token stop, const FirstFrameBlocks& first_frame,
                                              WeightingChain& chain, SegmentWindow& window,
                                              std::vector<std::optional<MeasuredSegment>>& measured) {
  const std::optional<NativeFormat> format = feed.format();
  if (!format) return std::unexpected(std::string("stopped"));
  WorkerOutput output(feed, kFilterRate, format->channels);
  SegmentMeter meter(format->channels, first_frame, chain, window, stop, measured);
  std::string failure;
  WavStream stream([&](std::span<const float> samples, std::int64_t) {
    if (!failure.empty()) return;
    if (stream.channels() != format->channels) {
      failure = "the stream changed its channels";
      return;
    }
    const auto each = [&](const FedSegment& segment, std::int64_t at, std::span<const float> part) {
      if (!failure.empty()) return;
      if (auto taken = meter.take(segment, at, part); !taken) failure = std::move(taken.error());
    };
    if (!output.take(samples, each) && failure.empty()) failure = "the stream ran past its segments";
  });
  // A worker whose output cannot be measured is ended at once: the segment it holds will
  // not be measured, so the decode would wait for it, and its ffmpeg for the decode.
  runtime::LinkedStop given_up{stop};
  runtime::ProcessOptions options;
  options.stop = given_up.get_token();
  options.feed_input = [&](runtime::ChildInput& child) { feed.write(child); };
  options.on_stdout_data = [&](std::string_view bytes) {
    stream.feed(bytes);
    if (!failure.empty() || stream.failed()) given_up.request_stop();
  };
  auto ran = run_stage(ffmpeg, measuring_args(), std::move(options), "reading at the filter's rate");
  if (!failure.empty()) return std::unexpected(std::move(failure));
  if (stream.failed()) return std::unexpected(std::string("not a float stream"));
  if (!ran) return ran;
  if (!output.complete()) return std::unexpected(std::string("the segment ended early"));
  if (auto done = meter.finish(); !done) return done;
  meter.wait_measured();
  // Every segment it was given is measured, and its state passed on: the next worker
  // waits for it.
  for (std::size_t k = 0;; ++k) {
    const std::optional<FedSegment> segment = feed.segment(k);
    if (!segment) break;
    if (!measured[segment->index]) return std::unexpected(std::string("the segment ended early"));
  }
  return {};
}

// The measured segments as one reading of the recording, every one meeting the one
// before it sample for sample. Fails with why.
std::expected<MeasuredRecording, std::string> joined_reading(
    std::span<const Segment> segments, const std::vector<std::optional<MeasuredSegment>>& measured,
    const SegmentPassResult& decode) {
  MeasuredRecording recording{{}, 0, decode};
  for (std::size_t k = 0; k < measured.size(); ++k) {
    if (!measured[k]) return std::unexpected(std::string("the segment ended early"));
    const MeasuredSegment& reading = *measured[k];
    if (segments[k].to && reading.frames != *segments[k].to - segments[k].from) {
      return std::unexpected(std::string("the segment ended early"));
    }
    // A segment that starts within the window is counted from the recording's start.
    const auto overlap = static_cast<std::size_t>(k > 0 ? std::min(kOverlapBlocks, segments[k].from / kFilterBlock) : 0);
    if (reading.blocks.size() < overlap ||
        !same_blocks(std::span(reading.blocks).first(overlap),
                     std::span(recording.blocks).last(std::min(overlap, recording.blocks.size())))) {
      return std::unexpected(
          fmt::format("two readings of the recording do not meet at {} s", seconds_text(segments[k].from)));
    }
    recording.blocks.insert(recording.blocks.end(), reading.blocks.begin() + static_cast<std::ptrdiff_t>(overlap),
                            reading.blocks.end());
    recording.frames += reading.frames;
  }
  return recording;
}

// The second pass's graph: the filter's input times the gain, spread unchanged to every
// channel of the stream's own layout, then the one pass's conversion of the filter's
// output: 192 kHz double samples of that layout to 16 kHz mono float.
std::string gained_graph(const NativeFormat& format) {
  std::string spread;
  for (int c = 0; c < format.channels; ++c) spread += fmt::format("{}c{}=c0", c == 0 ? "" : "|", c);
  return fmt::format(
      "[0:a]aresample=async=1,aformat=sample_fmts=dbl:sample_rates={0}[input];"
      "[1:a]pan={1:#x}|{2}[gain];[input][gain]amultiply[output]",
      kFilterRate, format.channel_mask, spread);
}

// Writes the gain of every frame the worker is given, segment by segment, as a mono
// stream of doubles at the filter's rate.
void write_gains(runtime::ChildInput& gains, WorkerFeed& feed, const FilterGain& gain) {
  constexpr std::uint32_t kCentre = 0x4;
  if (!gains.write(float_wav_header(1, kCentre, kFilterRate, 64))) return;
  std::vector<double> values(std::size_t{1} << 15);
  for (std::size_t k = 0;; ++k) {
    const std::optional<FedSegment> segment = feed.segment(k, gains.child_ended());
    if (!segment) return;
    const std::int64_t end = segment->fed_to.value_or(gain.frames());
    for (std::int64_t at = segment->fed_from; at < end;) {
      const auto count = static_cast<std::size_t>(std::min<std::int64_t>(end - at, std::ssize(values)));
      for (std::size_t i = 0; i < count; ++i) values[i] = gain.at(at + static_cast<std::int64_t>(i));
      if (!gains.write(std::string_view(reinterpret_cast<const char*>(values.data()), count * sizeof(double)))) {
        return;
      }
      at += static_cast<std::int64_t>(count);
    }
  }
}

// What one second-pass worker keeps of its output: the conversion's samples that belong
// to a segment's own span, handed to the sink, each segment told done once whole.
class SegmentKeeper {
 public:
  explicit SegmentKeeper(const GainedSegmentSink& sink) : sink_(sink) {}

  // A part of the worker's output that belongs to `segment`, its first sample `at`.
  void take(const FedSegment& segment, std::int64_t at, std::span<const float> part) {
    if (made_segment_ != segment.index) {
      made_segment_ = segment.index;
      kept_ = 0;
      told_done_ = false;
    }
    const std::int64_t total = static_cast<std::int64_t>(part.size());
    const std::int64_t begin = std::clamp<std::int64_t>(segment.from / kDownsample - at, 0, total);
    const std::int64_t end =
        segment.to ? std::clamp<std::int64_t>(*segment.to / kDownsample - at, begin, total) : total;
    if (end > begin) {
      sink_.samples(segment.index,
                    part.subspan(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
      kept_ += end - begin;
    }
    if (!told_done_ && segment.to && kept_ == (*segment.to - segment.from) / kDownsample) {
      told_done_ = true;
      sink_.done(segment.index);
    }
  }

  // The worker's output ended: the last segment, which runs to the recording's end, is
  // whole once its conversion has ended.
  void finish(std::span<const Segment> segments) {
    if (made_segment_ && !segments[*made_segment_].to) sink_.done(*made_segment_);
  }

 private:
  const GainedSegmentSink& sink_;
  std::optional<std::size_t> made_segment_;
  std::int64_t kept_ = 0;
  bool told_done_ = false;
};

// A second-pass worker: its feed and the gain over it, multiplied and converted by one
// ffmpeg, and what belongs to each segment handed to the sink. Fails with why.
std::expected<void, std::string> make_feed(const std::filesystem::path& ffmpeg, WorkerFeed& feed,
                                           std::stop_token stop, std::span<const Segment> segments,
                                           const std::string& graph, const FilterGain& gain,
                                           const GainedSegmentSink& sink) {
  const std::optional<NativeFormat> format = feed.format();
  if (!format) return std::unexpected(std::string("stopped"));
  WorkerOutput made(feed, kOutputRate, 1);
  SegmentKeeper keeper(sink);
  bool past_end = false;
  WavStream output([&](std::span<const float> samples, std::int64_t) {
    const auto each = [&](const FedSegment& segment, std::int64_t at, std::span<const float> part) {
      keeper.take(segment, at, part);
    };
    if (!made.take(samples, each)) past_end = true;
  });
  // A worker whose output cannot be used is ended at once: the encoder would wait for the
  // segment it holds, the decode for the encoder, and its ffmpeg for the decode.
  runtime::LinkedStop given_up{stop};
  runtime::ProcessOptions options;
  options.stop = given_up.get_token();
  options.on_stdout_data = [&](std::string_view bytes) {
    output.feed(bytes);
    if (past_end || output.failed()) given_up.request_stop();
  };
  options.feed_input = [&](runtime::ChildInput& native) { feed.write(native); };
  options.feed_second_input = [&](runtime::ChildInput& gains) { write_gains(gains, feed, gain); };
  std::vector<std::string> args{"-nostdin", "-hide_banner", "-loglevel", "error"};
  add_worker_input(args, "pipe:0");
  add_worker_input(args, "pipe:3");
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[output]", "-ar", std::to_string(kOutputRate), "-ac", "1",
                           "-c:a", "pcm_f32le", "-avioflags", "direct", "-f", "wav", "pipe:1"});
  auto ran = run_stage(ffmpeg, std::move(args), std::move(options), "the conversion to 16 kHz");
  if (past_end) return std::unexpected(std::string("the conversion ran past its segments"));
  if (output.failed()) return std::unexpected(std::string("not a float stream"));
  if (!ran) return ran;
  if (!made.complete()) return std::unexpected(std::string("the conversion ended early"));
  keeper.finish(segments);
  return {};
}

}  // namespace

std::expected<MeasuredRecording, std::string> measure_recording(const std::filesystem::path& ffmpeg,
                                                                const std::filesystem::path& input,
                                                                std::span<const Segment> segments,
                                                                unsigned workers, const FirstFrameBlocks& first_frame,
                                                                std::stop_token stop) {
  std::vector<std::optional<MeasuredSegment>> measured(segments.size());
  WeightingChain chain(segments.size());
  // A segment is consumed once it is measured.
  SegmentWindow window(segments.size());
  const SegmentWorker worker = [&](WorkerFeed& feed, std::stop_token stopped) {
    return measure_feed(ffmpeg, feed, std::move(stopped), first_frame, chain, window, measured);
  };
  auto pass = run_segment_pass(ffmpeg, input, segments, workers, kMeasuringLead, worker, window, std::move(stop));
  if (!pass) return std::unexpected(std::move(pass.error()));
  return joined_reading(segments, measured, *pass);
}

std::expected<void, std::string> make_gained_segments(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& input,
                                                      std::span<const Segment> segments, unsigned workers,
                                                      const FilterGain& gain, const MeasuredRecording& measured,
                                                      SegmentWindow& window, const GainedSegmentSink& sink,
                                                      std::stop_token stop) {
  const std::string graph = gained_graph(measured.decode.format);
  const SegmentWorker worker = [&](WorkerFeed& feed, std::stop_token stopped) {
    return make_feed(ffmpeg, feed, std::move(stopped), segments, graph, gain, sink);
  };
  auto pass = run_segment_pass(ffmpeg, input, segments, workers, kMakingLead, worker, window, std::move(stop));
  if (!pass) return std::unexpected(std::move(pass.error()));
  if (pass->native_frames != measured.decode.native_frames || pass->native_hash != measured.decode.native_hash) {
    return std::unexpected(std::string("the recording decoded otherwise the second time"));
  }
  return {};
}

}  // namespace vexorant::commands::loudness_conversion
