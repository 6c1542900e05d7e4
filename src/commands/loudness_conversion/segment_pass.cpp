#include "commands/loudness_conversion/segment_pass.hpp"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <numeric>
#include <thread>

#include "commands/loudness_conversion/filter_figures.hpp"
#include "runtime/linked_stop.hpp"
#include "runtime/thread_start.hpp"

namespace vexorant::commands::loudness_conversion {

// One pass, its state shared by the decode (on the calling thread) and the workers'
// feeds (each on its worker's thread) under one mutex.
class SegmentPass {
 public:
  SegmentPass(std::span<const Segment> segments, unsigned workers, std::int64_t lead, SegmentWindow& window,
              std::stop_token stop)
      : segments_(segments), lead_(lead), window_(window), caller_stop_(stop), abort_{std::move(stop)} {
    workers_.resize(std::max(workers, 1U));
  }
  SegmentPass(const SegmentPass&) = delete;
  SegmentPass& operator=(const SegmentPass&) = delete;

  // Decodes the recording with a worker for each feed, joined before it returns.
  std::expected<SegmentPassResult, std::string> run(const std::filesystem::path& ffmpeg,
                                                    const std::filesystem::path& input, const SegmentWorker& worker);

 private:
  friend class WorkerFeed;

  struct Chunk {
    std::int64_t first = 0;  // the index of its first frame
    std::string samples;
    std::size_t unhashed = 0;  // the bytes of it in its segment's lead
  };

  // The samples of one of a worker's segments waiting to be written.
  struct Queued {
    std::deque<Chunk> chunks;
    bool whole = false;  // the decode has given all of its span
  };

  struct Worker {
    // The samples waiting to be written, segment by segment in the order the worker is
    // given them: a short segment's span can reach past the start of the worker's next
    // one, whose samples then wait until it is written whole.
    std::deque<Queued> queued;
    // How many of its segments are written whole: the first of `queued` is the next.
    std::size_t written = 0;
    // The hash of what was written from each segment's own start on (see `sample_hash`):
    // the lead before a segment is sound of the segment before, as long as the pass
    // chooses, so passes with other leads still hash alike.
    std::uint64_t hash = 0;
    std::vector<FedSegment> segments;
    bool closed = false;
    // Woken when the worker is given more, or no more.
    std::condition_variable_any given;
  };

  // The first failure is the pass's; it stops the rest.
  void fail(std::string why);
  // Under `mutex_`: the worker's next chunk to write, if one is waiting, past the segments
  // written whole.
  static std::optional<Chunk> next_chunk(Worker& worker);
  // Under `mutex_`: where segment `k`'s samples wait.
  Queued& queued(std::size_t k);
  // No worker is given more: the decode is over.
  void close_all();
  void tell_all();
  // The decode's format is known: the segments, and the spans of the decoded stream each
  // worker is given for them.
  void start(const NativeFormat& format);
  // Decoded frames from `first` on: each segment they reach is handed to its worker, and
  // its part of them queued for that worker. The decode waits to hand out a segment until
  // the window lets it, with every frame before that segment's start given out: the
  // window's size is reckoned on that.
  void take(std::string_view samples, std::int64_t first);
  // Queues the frames [from, to) of `samples` (whose first frame is `first`) for the open
  // segments they belong to.
  void give(std::string_view samples, std::int64_t first, std::int64_t from, std::int64_t to);

  const std::span<const Segment> segments_;
  const std::int64_t lead_;
  SegmentWindow& window_;
  const std::stop_token caller_stop_;
  runtime::LinkedStop abort_;

  // Shared with the feeds, under `mutex_`.
  std::mutex mutex_;
  // Woken when the format is known.
  std::condition_variable_any changed_;
  std::optional<NativeFormat> format_;
  bool ended_ = false;  // the decode is over: no format will come
  std::deque<Worker> workers_;

  std::mutex failure_mutex_;
  std::string failure_;

  // The decode's own, on its thread: the segments as the workers are given them, the span
  // of each at the recording's rate and where its own part starts, the next to hand out
  // and those still being fed.
  std::vector<FedSegment> fed_;
  std::vector<std::int64_t> begins_;
  std::vector<std::int64_t> starts_;
  std::vector<std::int64_t> ends_;
  std::size_t next_ = 0;
  std::vector<std::size_t> open_;
  int width_ = 0;
  SegmentPassResult result_;
};

namespace {

// A hash of samples that does not depend on how they were cut into chunks, nor on the
// order the chunks were hashed in: a sum over every sample of a mix of its bits and its
// place in the stream.
std::uint64_t sample_hash(std::string_view bytes, std::int64_t first_frame, int channels) {
  std::uint64_t sum = 0;
  const std::size_t count = bytes.size() / sizeof(std::uint32_t);
  const auto first = static_cast<std::uint64_t>(first_frame) * static_cast<std::uint64_t>(channels);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, bytes.data() + i * sizeof bits, sizeof bits);
    std::uint64_t mixed = (static_cast<std::uint64_t>(bits) << 32 | bits) ^ ((first + i) * 0x9E3779B97F4A7C15ULL);
    mixed *= 0xBF58476D1CE4E5B9ULL;
    sum += mixed ^ (mixed >> 31);
  }
  return sum;
}

}  // namespace

std::int64_t fed_tail(int rate) {
  const std::int64_t period = rate / std::gcd(rate, kFilterRate);
  for (std::int64_t blocks = 2; blocks < 10; ++blocks) {
    const std::int64_t tenths = blocks * rate;
    if (tenths % 10 == 0 && (tenths / 10) % period == 0) return blocks * kFilterBlock;
  }
  return kFilterRate;
}

std::size_t window_size(std::span<const std::int64_t> begins, std::span<const std::int64_t> ends, std::size_t workers,
                        std::int64_t read) {
  const std::size_t count = begins.size();
  std::size_t size = 2 * workers;
  for (std::size_t r = 0; r < count; ++r) {
    // Where the worker's stream has run a whole read past the segment's end, in the
    // decoded stream: within the worker's next segments, or only where its stream ends,
    // with the decode.
    std::optional<std::int64_t> reached;
    std::int64_t left = read;
    for (std::size_t j = r + workers; j < count; j += workers) {
      const std::int64_t span = ends[j] - begins[j];
      if (span >= left) {
        reached = std::max(ends[r], begins[j] + left);
        break;
      }
      left -= span;
    }
    std::size_t needed = count - r;
    if (reached) {
      needed = 1;
      while (r + needed < count && begins[r + needed] < *reached) ++needed;
    }
    size = std::max(size, needed);
  }
  return size;
}

std::optional<NativeFormat> WorkerFeed::format() {
  const std::stop_token stop = pass_.abort_.get_token();
  std::unique_lock lock(pass_.mutex_);
  pass_.changed_.wait(lock, stop, [&] { return pass_.format_.has_value() || pass_.ended_; });
  if (stop.stop_requested()) return std::nullopt;
  return pass_.format_;
}

std::optional<FedSegment> WorkerFeed::segment(std::size_t k, std::stop_token also) {
  const runtime::LinkedStop stop{pass_.abort_.get_token(), std::move(also)};
  std::unique_lock lock(pass_.mutex_);
  SegmentPass::Worker& worker = pass_.workers_[worker_];
  worker.given.wait(lock, stop.get_token(), [&] { return worker.segments.size() > k || worker.closed; });
  if (worker.segments.size() > k) return worker.segments[k];
  return std::nullopt;
}

std::optional<bool> WorkerFeed::has_segment(std::size_t k) {
  std::scoped_lock lock(pass_.mutex_);
  const SegmentPass::Worker& worker = pass_.workers_[worker_];
  if (worker.segments.size() > k) return true;
  if (worker.closed) return false;
  return std::nullopt;
}

bool WorkerFeed::write(runtime::ChildInput& input) {
  const std::optional<NativeFormat> native = format();
  if (!native) return false;
  if (!input.write(float_wav_header(native->channels, native->channel_mask, native->rate, 32))) return false;
  runtime::LinkedStop stop{pass_.abort_.get_token(), input.child_ended()};
  SegmentPass::Worker& worker = pass_.workers_[worker_];
  while (true) {
    std::optional<SegmentPass::Chunk> next;
    {
      std::unique_lock lock(pass_.mutex_);
      worker.given.wait(lock, stop.get_token(), [&] {
        next = SegmentPass::next_chunk(worker);
        return next.has_value() || worker.closed;
      });
      if (stop.stop_requested()) return false;
      if (!next) return true;
    }
    const SegmentPass::Chunk& chunk = *next;
    // Hashed here, on the worker's own thread, rather than on the decode's.
    const std::int64_t frame_bytes = native->channels * static_cast<std::int64_t>(sizeof(float));
    const std::uint64_t hash =
        sample_hash(std::string_view(chunk.samples).substr(chunk.unhashed),
                    chunk.first + static_cast<std::int64_t>(chunk.unhashed) / frame_bytes, native->channels);
    {
      std::scoped_lock lock(pass_.mutex_);
      worker.hash += hash;
    }
    if (!input.write(chunk.samples)) return false;
  }
}

bool WorkerOutput::take(std::span<const float> interleaved, const Each& each) {
  const auto width = static_cast<std::size_t>(channels_);
  const std::int64_t frames = static_cast<std::int64_t>(interleaved.size() / width);
  // The output is at the filter's rate or the conversion's, both of which divide it, and
  // every span a worker is given starts and ends on a whole 100 ms block of the filter's
  // rate, a whole count of samples at either: so the division below is exact, and a
  // place in the output lies at the same time as its place at the filter's rate.
  const std::int64_t ratio = kFilterRate / rate_;
  std::int64_t offset = 0;
  while (offset < frames) {
    if (!current_) {
      current_ = feed_.segment(segment_);
      if (!current_) return false;
      at_ = 0;
    }
    // The last segment runs to the end of the output.
    const bool bounded = current_->fed_to.has_value();
    const std::int64_t length = bounded ? (*current_->fed_to - current_->fed_from) / ratio : 0;
    const std::int64_t count = bounded ? std::min(frames - offset, length - at_) : frames - offset;
    each(*current_, current_->fed_from / ratio + at_,
         interleaved.subspan(static_cast<std::size_t>(offset) * width, static_cast<std::size_t>(count) * width));
    at_ += count;
    offset += count;
    if (bounded && at_ == length) {
      current_.reset();
      ++segment_;
    }
  }
  return true;
}

bool WorkerOutput::complete() {
  if (current_) return !current_->fed_to;
  return feed_.has_segment(segment_) == false;
}

void SegmentPass::fail(std::string why) {
  {
    std::scoped_lock lock(failure_mutex_);
    if (failure_.empty()) failure_ = std::move(why);
  }
  abort_.request_stop();
}

void SegmentPass::tell_all() {
  changed_.notify_all();
  for (Worker& worker : workers_) worker.given.notify_all();
}

std::optional<SegmentPass::Chunk> SegmentPass::next_chunk(Worker& worker) {
  while (!worker.queued.empty()) {
    Queued& first = worker.queued.front();
    if (!first.chunks.empty()) {
      Chunk chunk = std::move(first.chunks.front());
      first.chunks.pop_front();
      return chunk;
    }
    if (!first.whole) return std::nullopt;
    worker.queued.pop_front();
    ++worker.written;
  }
  return std::nullopt;
}

SegmentPass::Queued& SegmentPass::queued(std::size_t k) {
  Worker& worker = workers_[k % workers_.size()];
  return worker.queued[k / workers_.size() - worker.written];
}

void SegmentPass::close_all() {
  {
    std::scoped_lock lock(mutex_);
    ended_ = true;
    // What was given of each segment is all there is: written in order, it ends the stream.
    for (auto& each : workers_) {
      each.closed = true;
      for (Queued& segment : each.queued) segment.whole = true;
    }
  }
  tell_all();
}

void SegmentPass::start(const NativeFormat& format) {
  result_.format = format;
  width_ = format.channels;
  const std::int64_t tail = fed_tail(format.rate);
  for (std::size_t k = 0; k < segments_.size(); ++k) {
    FedSegment segment{k, segments_[k].from - (k == 0 ? 0 : std::min(segments_[k].from, lead_)), std::nullopt,
                         segments_[k].from, segments_[k].to};
    if (segment.to) segment.fed_to = *segment.to + tail;
    // Exact at the recording's rate: a segment starts on a whole second (so does the lead),
    // and its tail is a whole count of the resampler's phase period (see `fed_tail`).
    begins_.push_back(segment.fed_from * format.rate / kFilterRate);
    starts_.push_back(segment.from * format.rate / kFilterRate);
    ends_.push_back(segment.fed_to ? *segment.fed_to * format.rate / kFilterRate
                                     : std::numeric_limits<std::int64_t>::max());
    fed_.push_back(segment);
  }
  const std::int64_t frame_bytes = format.channels * static_cast<std::int64_t>(sizeof(float));
  window_.resize(window_size(begins_, ends_, workers_.size(), (kWorkerReadBytes + frame_bytes - 1) / frame_bytes));
  {
    std::scoped_lock lock(mutex_);
    format_ = format;
  }
  tell_all();
}

void SegmentPass::take(std::string_view samples, std::int64_t first) {
  const auto frame_bytes = static_cast<std::int64_t>(width_ * sizeof(float));
  const std::int64_t end = first + static_cast<std::int64_t>(samples.size()) / frame_bytes;
  for (std::int64_t at = first; at < end;) {
    if (abort_.stop_requested()) return;
    while (next_ < fed_.size() && begins_[next_] <= at) {
      if (!window_.admit(next_, abort_.get_token())) return;
      Worker& given = workers_[next_ % workers_.size()];
      {
        std::scoped_lock lock(mutex_);
        given.segments.push_back(fed_[next_]);
        given.queued.emplace_back();
      }
      given.given.notify_all();
      open_.push_back(next_++);
    }
    const std::int64_t to = next_ < fed_.size() ? std::min(end, begins_[next_]) : end;
    give(samples, first, at, to);
    std::erase_if(open_, [&](std::size_t k) {
      if (ends_[k] > to) return false;
      {
        std::scoped_lock lock(mutex_);
        queued(k).whole = true;
      }
      workers_[k % workers_.size()].given.notify_all();
      return true;
    });
    at = to;
  }
}

void SegmentPass::give(std::string_view samples, std::int64_t first, std::int64_t from_frame, std::int64_t to_frame) {
  const auto frame_bytes = static_cast<std::int64_t>(width_ * sizeof(float));
  for (const std::size_t k : open_) {
    const std::int64_t from = std::max(from_frame, begins_[k]);
    const std::int64_t to = std::min(to_frame, ends_[k]);
    if (to <= from) continue;
    std::string chunk(samples.substr(static_cast<std::size_t>((from - first) * frame_bytes),
                                     static_cast<std::size_t>((to - from) * frame_bytes)));
    const auto unhashed = static_cast<std::size_t>(std::clamp<std::int64_t>(starts_[k] - from, 0, to - from) * frame_bytes);
    Worker& given = workers_[k % workers_.size()];
    {
      std::scoped_lock lock(mutex_);
      queued(k).chunks.push_back(Chunk{from, std::move(chunk), unhashed});
    }
    given.given.notify_all();
  }
}

std::expected<SegmentPassResult, std::string> SegmentPass::run(const std::filesystem::path& ffmpeg,
                                                               const std::filesystem::path& input,
                                                               const SegmentWorker& worker) {
  {
    std::vector<std::jthread> running;
    for (std::size_t w = 0; w < workers_.size(); ++w) {
      auto started = runtime::start_jthread([this, &worker, w] {
        WorkerFeed feed(*this, w);
        if (auto made = worker(feed, abort_.get_token()); !made) fail(std::move(made.error()));
      });
      if (!started) {
        // No decode for fewer workers than the segments are dealt to: the pass fails, and
        // the workers that did start are closed and joined.
        fail(std::move(started.error()));
        break;
      }
      running.push_back(std::move(*started));
    }
    const bool all_started = running.size() == workers_.size();
    auto decoded = all_started ? decode_native(
                                     ffmpeg, input, [this](const NativeFormat& format) { start(format); },
                                     [this](std::string_view samples, std::int64_t first) { take(samples, first); },
                                     abort_.get_token())
                               : std::expected<std::int64_t, std::string>(std::unexpect);
    close_all();
    if (!all_started) {
      // The failure is told already.
    } else if (!decoded) {
      fail(std::move(decoded.error()));
    } else if (next_ < fed_.size() || fed_.empty()) {
      fail("the recording ended before a segment");
    } else {
      result_.native_frames = *decoded;
    }
  }
  if (caller_stop_.stop_requested()) return std::unexpected(std::string("stopped"));
  if (!failure_.empty()) return std::unexpected(std::move(failure_));
  for (const auto& each : workers_) result_.native_hash += each.hash;
  return result_;
}

std::expected<SegmentPassResult, std::string> run_segment_pass(const std::filesystem::path& ffmpeg,
                                                               const std::filesystem::path& input,
                                                               std::span<const Segment> segments,
                                                               unsigned workers, std::int64_t lead,
                                                               const SegmentWorker& worker, SegmentWindow& window,
                                                               std::stop_token stop) {
  SegmentPass pass(segments, workers, lead, window, std::move(stop));
  return pass.run(ffmpeg, input, worker);
}

}  // namespace vexorant::commands::loudness_conversion
