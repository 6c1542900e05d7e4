// The task runtime: a worker pool for command bodies and detached work, a blocking pool
// for file work, and long-running threads that the runtime owns and stops at shutdown.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "runtime/thread_pool.hpp"

namespace vexorant::runtime {

class Runtime {
 public:
  struct Options {
    std::size_t worker_threads = 0;  // 0: one per hardware thread, at least 2
    std::size_t max_worker_threads = 256;
    std::size_t max_blocking_threads = 512;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  // The process-wide runtime, made on first use.
  static Runtime& global();

  // Runs `work` on the worker pool. The future holds its result, or its exception.
  // After shutdown the work is dropped and the future reports a broken promise.
  template <class F>
  auto spawn(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_to(workers_, std::forward<F>(work));
  }

  // Runs `work` on the blocking pool, meant for file and other blocking work.
  template <class F>
  auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_to(blocking_, std::forward<F>(work));
  }

  // Starts a long-running thread that the runtime owns. At shutdown its stop token is
  // requested and it is joined; threads are stopped in the reverse order of their start.
  // Returns false once shutdown has begun.
  bool start_thread(std::string name, std::move_only_function<void(std::stop_token)> body);

  // Lets the pools finish their queued work, then stops and joins the owned threads.
  // Idempotent; must not be called from a thread of this runtime.
  void shutdown();

 private:
  template <class F>
  static auto submit_to(ThreadPool& pool, F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    std::packaged_task<Result()> task(std::forward<F>(work));
    auto future = task.get_future();
    pool.submit([task = std::move(task)]() mutable { task(); });
    return future;
  }

  ThreadPool workers_;
  ThreadPool blocking_;
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
  bool shut_down_ = false;
};

// Shorthands for the process-wide runtime.
template <class F>
auto spawn(F&& work) {
  return Runtime::global().spawn(std::forward<F>(work));
}

template <class F>
auto spawn_blocking(F&& work) {
  return Runtime::global().spawn_blocking(std::forward<F>(work));
}

}  // namespace vexorant::runtime
