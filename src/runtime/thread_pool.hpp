// A pool of threads that grows when every thread is busy and shrinks back when work
// dries up. Work here blocks (SQLite, HTTP, child processes) and a job may wait for
// jobs it spawned, so a fixed-size pool could deadlock; the pool instead keeps
// `core_threads` threads and starts more, up to `max_threads`, while jobs are waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vexorant::runtime {

class ThreadPool {
 public:
  using Job = std::move_only_function<void()>;

  struct Options {
    std::string name;
    std::size_t core_threads = 2;
    std::size_t max_threads = 64;
    // How long a thread beyond the core ones waits for work before it ends.
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit ThreadPool(Options options);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool();

  // Queues a job, or refuses it, dropping it unrun: once shutdown has begun to stop
  // threads ("the runtime is shutting down"), and when the job needs a thread that the
  // system will not start (the process's thread limit): a job left queued behind busy
  // threads could wait for ever, for one of them may be waiting for it.
  std::expected<void, std::string> submit(Job job);

  // Runs every queued job, including jobs those jobs queue, then joins all threads.
  // Must not be called from one of the pool's own threads.
  void shutdown();

  std::size_t thread_count() const;

 private:
  std::expected<void, std::string> start_thread_locked();
  void worker_loop(std::size_t id);
  void join_finished_locked(std::vector<std::thread>& out);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_done_;
  std::deque<Job> queue_;
  std::unordered_map<std::size_t, std::thread> threads_;
  std::vector<std::thread> finished_;  // threads that ended on their own, not yet joined
  std::size_t next_id_ = 0;
  std::size_t idle_ = 0;
  std::size_t running_jobs_ = 0;
  bool stopping_ = false;
  bool stopped_ = false;
};

}  // namespace vexorant::runtime
