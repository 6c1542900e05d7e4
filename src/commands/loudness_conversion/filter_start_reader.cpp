/*
 * Serves samples from the start of a recording out of fixed-size chunks, some of them read ahead
 * on the blocking pool. `samples` walks the chunks a span touches, and `chunk` takes each from
 * memory, from its pending read or by reading it on the spot. The channel count must be set first,
 * through `read_ahead` or `use_channels`, or `samples` returns nothing. One mutex covers the
 * channel count and both chunk lists while they are in use; the pool's reads run without it.
 */
#include "commands/loudness_conversion/filter_start_reader.hpp"

#include <algorithm>
#include <exception>

#include "commands/loudness_conversion/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::loudness_conversion {

FilterStartReader::FilterStartReader(const std::filesystem::path& ffmpeg, const FilterRateInput& input,
                                     std::stop_token stop)
    : ffmpeg_(ffmpeg), input_(input), stop_{std::move(stop)} {}

FilterStartReader::~FilterStartReader() {
  // The stop comes before the waits so that pending reads can end early. They hold `this`, so the
  // members must outlive them.
  stop_.request_stop();
  for (auto& read : ahead_) {
    if (read.valid()) read.wait();
  }
}

std::int64_t FilterStartReader::chunks_read_ahead(int channels) {
  // Samples are interleaved floats, so a chunk grows with the channels; the lower bound of 1 keeps
  // the next division from dividing by zero.
  const auto chunk_bytes = static_cast<std::size_t>(kChunk) * static_cast<std::size_t>(std::max(channels, 1)) * sizeof(float);
  const auto fitting = static_cast<std::int64_t>(kReadAheadBytes / chunk_bytes);
  // A climb reads no further than the longest the model follows.
  const std::int64_t needed = (kLongestFilterClimb + kChunk - 1) / kChunk;
  // `needed` is rounded up to whole chunks. If not even one chunk fits the byte budget, one is
  // still read ahead.
  return std::clamp<std::int64_t>(fitting, 1, needed);
}

void FilterStartReader::read_ahead(int channels) {
  std::scoped_lock lock(mutex_);
  // A known channel count doubles as the mark that this has been done: later calls, and calls
  // after `use_channels` has set one, start no reads.
  if (channels_ != 0 || channels <= 0) return;
  channels_ = channels;
  const std::int64_t count = chunks_read_ahead(channels);
  // File work of the runtime's blocking pool, waited for here (in `chunk`, or by the
  // destructor) so that none outlives the reader.
  for (std::int64_t k = 0; k < count; ++k) {
    ahead_.push_back(runtime::spawn_blocking([this, k] { return read_chunk(k); }));
  }
}

void FilterStartReader::use_channels(int channels) {
  std::scoped_lock lock(mutex_);
  if (channels_ == 0) channels_ = channels;
}

FilterStartReader::Read FilterStartReader::read_chunk(std::int64_t index) {
  auto read = read_filter_samples(ffmpeg_, input_, index * kChunk, kChunk, stop_.get_token());
  if (!read) {
    // A read that ended because of the stop is expected and not logged.
    if (!stop_.stop_requested()) {
      logger::debug(log_target, "[Sub:Normalize] The start could not be read from {} s: {}",
                    seconds_text(index * kChunk), read.error());
    }
    return std::nullopt;
  }
  return std::move(*read);
}

FilterStartReader::Read FilterStartReader::read_ahead_chunk(std::int64_t index) {
  try {
    // A read that ran and failed comes back as an empty value, not as an exception, and is not
    // repeated here.
    return ahead_[static_cast<std::size_t>(index)].get();
  } catch (const std::exception& refused) {
    // The pool refused the read (at the thread limit, or shutting down): it is read here.
    logger::debug(log_target, "[Sub:Normalize] A chunk of the start was not read ahead ({}); reading it now",
                  refused.what());
    return read_chunk(index);
  }
}

const std::vector<float>* FilterStartReader::chunk(std::int64_t index) {
  const auto k = static_cast<std::size_t>(index);
  if (at_hand_.size() <= k) at_hand_.resize(k + 1);
  if (!at_hand_[k]) {
    if (k < ahead_.size() && ahead_[k].valid()) {
      at_hand_[k] = read_ahead_chunk(index);
    } else {
      at_hand_[k] = read_chunk(index);
    }
    // The slot stays empty after a failure, and the earlier chunks are kept.
    if (!at_hand_[k]) return nullptr;
    // Only earlier chunks are let go, which suits a caller moving forward; going back means
    // getting a chunk again.
    for (std::size_t before = 0; before < k; ++before) at_hand_[before].reset();
  }
  return &*at_hand_[k];
}

std::vector<float> FilterStartReader::samples(std::int64_t from, std::int64_t count) {
  std::scoped_lock lock(mutex_);
  const auto width = static_cast<std::int64_t>(channels_);
  std::vector<float> kept;
  if (width == 0 || from < 0 || count <= 0) return kept;
  kept.reserve(static_cast<std::size_t>(count * width));
  for (std::int64_t at = from; at < from + count;) {
    const std::int64_t index = at / kChunk;
    const std::vector<float>* read = chunk(index);
    // One unreadable chunk discards what was already copied, so the caller never gets a span with
    // a hole. The end of the recording, by contrast, gives a shorter result.
    if (read == nullptr) return {};
    const std::int64_t held = static_cast<std::int64_t>(read->size()) / width;
    // Both bounds count from the chunk's start. With full chunks, 30 samples from kChunk - 10 take
    // the last 10 of chunk 0, then the first 20 of chunk 1.
    const std::int64_t begin = at - index * kChunk;
    const std::int64_t end = std::min(held, from + count - index * kChunk);
    if (end > begin) {
      kept.insert(kept.end(), read->begin() + begin * width, read->begin() + end * width);
    }
    // A chunk cut short is the end of the recording.
    if (held < kChunk) break;
    // Only a full chunk gets here, so `end` lies beyond `begin` and the loop moves forward.
    at = index * kChunk + end;
  }
  return kept;
}

}  // namespace vexorant::commands::loudness_conversion
