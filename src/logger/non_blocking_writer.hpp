// The hand-over of finished file lines from log callers to one writer thread, through a
// bounded queue that drops new lines when full so that no caller ever waits for the disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logger/daily_log_writer.hpp"
#include "runtime/owned_thread.hpp"

namespace vexorant::logger {

class NonBlockingWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 128'000;

  // Starts the writer thread, which owns `writer` from then on.
  static std::expected<std::unique_ptr<NonBlockingWriter>, std::string> start(DailyLogWriter writer,
                                                                              std::size_t capacity = kDefaultCapacity);

  NonBlockingWriter(const NonBlockingWriter&) = delete;
  NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;
  // Stops as `stop` does.
  ~NonBlockingWriter();

  // Queues one whole line. Returns false, dropping the line, when `capacity` lines are waiting
  // to be written or the writer has stopped. Holds a lock only to move the line in.
  bool push(std::string line) noexcept;

  // Waits until every line queued before the call has been written, then flushes the file.
  // Returns the flush's error, if any.
  std::expected<void, std::string> flush();

  // Writes every queued line, flushes and ends the writer thread. Later pushes are dropped.
  // Safe to call more than once and from any thread but the writer's.
  void stop();

 private:
  NonBlockingWriter(DailyLogWriter writer, std::size_t capacity);
  void run();

  DailyLogWriter writer_;  // touched only by the writer thread once it runs
  const std::size_t capacity_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable work_done_;
  std::vector<std::string> queue_;
  std::size_t unwritten_ = 0;  // queued lines plus those the writer thread is writing
  std::uint64_t flush_requests_ = 0;
  std::uint64_t flushes_done_ = 0;
  std::expected<void, std::string> last_flush_;
  bool stopping_ = false;
  bool stopped_ = false;

  std::mutex stop_mutex_;
  runtime::OwnedThread thread_;  // last: it uses the members above
};

}  // namespace vexorant::logger
