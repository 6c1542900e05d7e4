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

namespace {

// The sound a worker is given before a segment: its resamplers and the filter's
// weighting forget their start well within it, and a second keeps the resamplers on their
// phase at any rate.
constexpr std::int64_t kLead = kFilterRate;
// What the decode may run ahead of the workers by, in samples waiting to be written to
// them; a segment's worker must have all of it while the others start on theirs.
constexpr std::size_t kWaitingBudget = std::size_t{96} << 20;

}  // namespace

struct SegmentPassState {
  struct Worker {
    // The samples waiting to be written, each with the index of its first frame.
    std::deque<std::pair<std::int64_t, std::string>> chunks;
    // The hash of what was written (see `sample_hash`).
    std::uint64_t hash = 0;
    std::vector<GluedSegment> segments;
    bool closed = false;
    // Woken when the worker is given more, or no more.
    std::condition_variable_any given;
  };
  std::mutex mutex;
  // Woken when the format is known, and when the samples waiting shrink.
  std::condition_variable_any changed;
  std::stop_token stop;
  std::optional<NativeFormat> format;
  bool ended = false;  // the decode is over: no format will come
  std::size_t waiting_bytes = 0;
  std::deque<Worker> workers;

  void tell_all() {
    changed.notify_all();
    for (Worker& worker : workers) worker.given.notify_all();
  }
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

std::int64_t glued_tail(int rate) {
  const std::int64_t period = rate / std::gcd(rate, kFilterRate);
  for (std::int64_t blocks = 2; blocks < 10; ++blocks) {
    const std::int64_t tenths = blocks * rate;
    if (tenths % 10 == 0 && (tenths / 10) % period == 0) return blocks * kFilterBlock;
  }
  return kFilterRate;
}

std::optional<NativeFormat> WorkerFeed::format() {
  std::unique_lock lock(pass_.mutex);
  pass_.changed.wait(lock, pass_.stop, [&] { return pass_.format.has_value() || pass_.ended; });
  if (pass_.stop.stop_requested()) return std::nullopt;
  return pass_.format;
}

std::optional<GluedSegment> WorkerFeed::segment(std::size_t k, std::stop_token also) {
  const runtime::LinkedStop stop{pass_.stop, std::move(also)};
  std::unique_lock lock(pass_.mutex);
  SegmentPassState::Worker& worker = pass_.workers[worker_];
  worker.given.wait(lock, stop.get_token(), [&] { return worker.segments.size() > k || worker.closed; });
  if (worker.segments.size() > k) return worker.segments[k];
  return std::nullopt;
}

std::optional<bool> WorkerFeed::has_segment(std::size_t k) {
  std::scoped_lock lock(pass_.mutex);
  const SegmentPassState::Worker& worker = pass_.workers[worker_];
  if (worker.segments.size() > k) return true;
  if (worker.closed) return false;
  return std::nullopt;
}

bool WorkerFeed::write(runtime::ChildInput& input) {
  const std::optional<NativeFormat> native = format();
  if (!native) return false;
  if (!input.write(float_wav_header(native->channels, native->channel_mask, native->rate, 32))) return false;
  runtime::LinkedStop stop{pass_.stop, input.child_ended()};
  SegmentPassState::Worker& worker = pass_.workers[worker_];
  while (true) {
    std::pair<std::int64_t, std::string> chunk;
    {
      std::unique_lock lock(pass_.mutex);
      worker.given.wait(lock, stop.get_token(), [&] { return !worker.chunks.empty() || worker.closed; });
      if (stop.stop_requested()) return false;
      if (worker.chunks.empty()) return true;
      chunk = std::move(worker.chunks.front());
      worker.chunks.pop_front();
      pass_.waiting_bytes -= chunk.second.size();
    }
    pass_.changed.notify_all();
    // Hashed here, on the worker's own thread, rather than on the decode's.
    const std::uint64_t hash = sample_hash(chunk.second, chunk.first, native->channels);
    {
      std::scoped_lock lock(pass_.mutex);
      worker.hash += hash;
    }
    if (!input.write(chunk.second)) return false;
  }
}

bool GluedOutput::take(std::span<const float> interleaved, const Each& each) {
  const auto width = static_cast<std::size_t>(channels_);
  const std::int64_t frames = static_cast<std::int64_t>(interleaved.size() / width);
  const std::int64_t ratio = kFilterRate / rate_;
  std::int64_t offset = 0;
  while (offset < frames) {
    if (!current_) {
      current_ = feed_.segment(segment_);
      if (!current_) return false;
      at_ = 0;
    }
    // The last segment runs to the end of the output.
    const bool bounded = current_->glued_to.has_value();
    const std::int64_t length = bounded ? (*current_->glued_to - current_->glued_from) / ratio : 0;
    const std::int64_t count = bounded ? std::min(frames - offset, length - at_) : frames - offset;
    each(*current_, current_->glued_from / ratio + at_,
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

bool GluedOutput::complete() {
  if (current_) return !current_->glued_to;
  return feed_.has_segment(segment_) == false;
}

std::expected<SegmentPassResult, std::string> run_segment_pass(const std::filesystem::path& ffmpeg,
                                                               const std::filesystem::path& input,
                                                               std::span<const FilterRateStretch> stretches,
                                                               unsigned workers, const SegmentWorker& worker,
                                                               const SegmentAdmission& admission,
                                                               std::stop_token stop) {
  SegmentPassState pass;
  runtime::LinkedStop abort{stop};
  pass.stop = abort.get_token();
  pass.workers.resize(std::max(workers, 1U));

  std::mutex failure_mutex;
  std::string failure;
  const auto fail = [&](std::string why) {
    {
      std::scoped_lock lock(failure_mutex);
      if (failure.empty()) failure = std::move(why);
    }
    abort.request_stop();
  };
  const auto close_all = [&] {
    {
      std::scoped_lock lock(pass.mutex);
      pass.ended = true;
      for (auto& each : pass.workers) each.closed = true;
    }
    pass.tell_all();
  };

  // The segments, and the spans of the decoded stream each worker is given for them, once
  // the recording's rate is known.
  std::vector<GluedSegment> segments;
  std::vector<std::int64_t> begins;
  std::vector<std::int64_t> ends;
  std::size_t next = 0;
  std::vector<std::size_t> open;
  int width = 0;
  SegmentPassResult result;
  const auto start = [&](const NativeFormat& format) {
    result.format = format;
    width = format.channels;
    const std::int64_t tail = glued_tail(format.rate);
    for (std::size_t k = 0; k < stretches.size(); ++k) {
      GluedSegment segment{k, stretches[k].from - (k == 0 ? 0 : std::min(stretches[k].from, kLead)), std::nullopt,
                           stretches[k].from, stretches[k].to};
      if (segment.to) segment.glued_to = *segment.to + tail;
      begins.push_back(segment.glued_from * format.rate / kFilterRate);
      ends.push_back(segment.glued_to ? *segment.glued_to * format.rate / kFilterRate
                                      : std::numeric_limits<std::int64_t>::max());
      segments.push_back(segment);
    }
    {
      std::scoped_lock lock(pass.mutex);
      pass.format = format;
    }
    pass.tell_all();
  };
  const auto frames = [&](std::string_view samples, std::int64_t first) {
    if (abort.stop_requested()) return;
    const auto frame_bytes = static_cast<std::int64_t>(width * sizeof(float));
    const std::int64_t end = first + static_cast<std::int64_t>(samples.size()) / frame_bytes;
    while (next < segments.size() && begins[next] < end) {
      if (!admission(next, abort.get_token())) return;
      SegmentPassState::Worker& given = pass.workers[next % pass.workers.size()];
      {
        std::scoped_lock lock(pass.mutex);
        given.segments.push_back(segments[next]);
      }
      given.given.notify_all();
      open.push_back(next++);
    }
    for (const std::size_t k : open) {
      const std::int64_t from = std::max(first, begins[k]);
      const std::int64_t to = std::min(end, ends[k]);
      if (to <= from) continue;
      std::string chunk(samples.substr(static_cast<std::size_t>((from - first) * frame_bytes),
                                       static_cast<std::size_t>((to - from) * frame_bytes)));
      SegmentPassState::Worker& given = pass.workers[k % pass.workers.size()];
      {
        std::scoped_lock lock(pass.mutex);
        pass.waiting_bytes += chunk.size();
        given.chunks.emplace_back(from, std::move(chunk));
      }
      given.given.notify_all();
    }
    std::erase_if(open, [&](std::size_t k) { return ends[k] <= end; });
    std::unique_lock lock(pass.mutex);
    pass.changed.wait(lock, pass.stop, [&] { return pass.waiting_bytes <= kWaitingBudget; });
  };

  {
    std::vector<std::jthread> running;
    for (std::size_t w = 0; w < pass.workers.size(); ++w) {
      auto started = runtime::start_jthread([&, w] {
        WorkerFeed feed(pass, w);
        if (auto made = worker(feed, abort.get_token()); !made) fail(std::move(made.error()));
      });
      if (!started) {
        // No decode for fewer workers than the segments are dealt to: the pass fails, and
        // the workers that did start are closed and joined.
        fail(std::move(started.error()));
        break;
      }
      running.push_back(std::move(*started));
    }
    const bool all_started = running.size() == pass.workers.size();
    auto decoded = all_started ? decode_native(ffmpeg, input, start, frames, abort.get_token())
                               : std::expected<std::int64_t, std::string>(std::unexpect);
    close_all();
    if (!all_started) {
      // The failure is told already.
    } else if (!decoded) {
      fail(std::move(decoded.error()));
    } else if (next < segments.size() || segments.empty()) {
      fail("the recording ended before a stretch");
    } else {
      result.native_frames = *decoded;
    }
  }
  if (stop.stop_requested()) return std::unexpected(std::string("stopped"));
  if (!failure.empty()) return std::unexpected(std::move(failure));
  for (const auto& each : pass.workers) result.native_hash += each.hash;
  return result;
}

}  // namespace vexorant::commands::loudness_conversion
