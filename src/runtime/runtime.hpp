// The task runtime: a worker pool for command bodies and detached work, a blocking pool
// for file work, and long-running threads that the runtime owns and stops at shutdown.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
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

  // Runs `work` on the worker pool. The future holds its result, or its exception. Work
  // the pool refuses (after shutdown, or when no thread can be started for it) never
  // runs, and its future holds a std::runtime_error with the reason at once.
  template <class F>
  auto spawn(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_to(workers_, std::forward<F>(work));
  }

  // Runs `work` on the blocking pool, meant for file and other blocking work.
  template <class F>
  auto spawn_blocking(F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    return submit_to(blocking_, std::forward<F>(work));
  }

  // Runs `work` on the worker pool when nothing waits for its end; the reason when the
  // pool refused it, and `work` then never runs: whoever handed it over fails what it
  // was for.
  std::expected<void, std::string> spawn_detached(std::move_only_function<void()> work);

  // Starts a long-running thread that the runtime owns. At shutdown its stop token is
  // requested and it is joined; threads are stopped in the reverse order of their start.
  // Fails once shutdown has begun, and when the thread cannot be started.
  std::expected<void, std::string> start_thread(std::string name, std::move_only_function<void(std::stop_token)> body);

  // Lets the pools finish their queued work, then stops and joins the owned threads.
  // Idempotent; must not be called from a thread of this runtime.
  void shutdown();

 private:
  template <class F>
  static auto submit_to(ThreadPool& pool, F&& work) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    // Shared with the job, so that a job the pool refused (and dropped) leaves the promise
    // here to carry the reason.
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    auto queued = pool.submit([promise, work = std::forward<F>(work)]() mutable {
      try {
        if constexpr (std::is_void_v<Result>) {
          work();
          promise->set_value();
        } else {
          promise->set_value(work());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    if (!queued) promise->set_exception(std::make_exception_ptr(std::runtime_error(queued.error())));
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
