// The writer thread's loop: take everything queued, write it line by line, flush on request.
#include "logger/non_blocking_writer.hpp"

#include <pthread.h>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace vexorant::logger {

// Starts one background thread that turns queued log lines into file writes, so a caller's cost is
// a short lock. Callers add to queue_ under mutex_; the thread in run swaps the whole queue out,
// writes it with the lock released, then takes the lock again to publish progress. Flush and stop
// hand over their requests through counters and flags under the same mutex_ and wake the thread
// through work_ready_; work_done_ wakes the flush callers.
std::expected<std::unique_ptr<NonBlockingWriter>, std::string> NonBlockingWriter::start(DailyLogWriter writer,
                                                                                        std::size_t capacity) {
  std::unique_ptr<NonBlockingWriter> result(new NonBlockingWriter(std::move(writer), capacity));
  auto started = runtime::OwnedThread::start("the log writer thread", [raw = result.get()] { raw->run(); });
  if (!started) return std::unexpected(std::move(started.error()));
  result->thread_ = std::move(*started);
  return result;
}

NonBlockingWriter::NonBlockingWriter(DailyLogWriter writer, std::size_t capacity)
    : writer_(std::move(writer)), capacity_(capacity) {}

NonBlockingWriter::~NonBlockingWriter() { stop(); }

bool NonBlockingWriter::push(std::string line) noexcept {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    // Counts the batch being written too, since the swap in run empties queue_ early. With
    // capacity 3, two lines being written and one queued, the next line is refused.
    if (stopping_ || unwritten_ >= capacity_) {
      return false;
    }
    try {
      queue_.push_back(std::move(line));
    } catch (...) {
      return false;
    }
    // Counted only after push_back succeeded, so a failed allocation leaves the count equal to the
    // lines really held.
    ++unwritten_;
    // The writer only sleeps on an empty queue, so only the first line needs to wake it.
    wake = queue_.size() == 1;
  }
  if (wake) {
    work_ready_.notify_one();
  }
  return true;
}

std::expected<void, std::string> NonBlockingWriter::flush() {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    return {};
  }
  // A numbered request lets one file flush answer several callers: with requests 2 and 3 pending,
  // a round that reads 3 releases both.
  const std::uint64_t request = ++flush_requests_;
  work_ready_.notify_one();
  work_done_.wait(lock, [&] { return flushes_done_ >= request || stopped_; });
  return flushes_done_ >= request ? last_flush_ : std::expected<void, std::string>{};
}

void NonBlockingWriter::stop() {
  std::lock_guard stop_lock(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_one();
  thread_.join();
}

void NonBlockingWriter::run() {
  ::pthread_setname_np(::pthread_self(), "vexorant-log");
  std::vector<std::string> batch;
  std::unique_lock lock(mutex_);
  while (true) {
    work_ready_.wait(lock, [&] { return !queue_.empty() || stopping_ || flush_requests_ > flushes_done_; });
    const bool last_round = stopping_;
    // Read under the same lock as the swap, so the batch holds each line queued before this
    // request. A later request stays above flushes_done_ and gets its own round.
    const std::uint64_t flush_request = flush_requests_;
    batch.swap(queue_);
    lock.unlock();

    // A failed line is lost alone; the next line tries the file again.
    for (const std::string& line : batch) {
      (void)writer_.write(line);
    }
    std::expected<void, std::string> flushed;
    if (flush_request > flushes_done_ || last_round) {
      flushed = writer_.flush();
    }
    const std::size_t written = batch.size();
    batch.clear();

    lock.lock();
    unwritten_ -= written;
    if (flush_request > flushes_done_) {
      flushes_done_ = flush_request;
      last_flush_ = flushed;
    }
    if (last_round && queue_.empty()) {
      stopped_ = true;
      work_done_.notify_all();
      lock.unlock();
      if (!flushed) {
        std::fputs(fmt::format("Failed to flush. Error: {}\n", flushed.error()).c_str(), stderr);
      }
      return;
    }
    work_done_.notify_all();
  }
}

}  // namespace vexorant::logger
