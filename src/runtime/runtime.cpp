// Worker pool, blocking pool and owned threads of the task runtime.
#include "runtime/runtime.hpp"

#include <pthread.h>

#include <algorithm>

#include "runtime/thread_start.hpp"
#include "runtime/usable_cores.hpp"

namespace vexorant::runtime {

namespace {

// A process confined to one CPU still gets 2 threads; one allowed 8 CPUs gets 8.
std::size_t default_workers() { return std::max<std::size_t>(2, usable_cores()); }

}  // namespace

// Neither pool starts a thread here; threads come with submitted jobs. With no core threads, the
// blocking pool can shrink to none after 10 idle seconds, while the worker pool keeps its core
// ones.
Runtime::Runtime(Options options)
    : workers_({.name = "vx-worker",
                .core_threads = options.worker_threads == 0 ? default_workers() : options.worker_threads,
                .max_threads = options.max_worker_threads,
                .keep_alive = std::chrono::seconds{10}}),
      blocking_({.name = "vx-blocking",
                 .core_threads = 0,
                 .max_threads = options.max_blocking_threads,
                 .keep_alive = std::chrono::seconds{10}}) {}

Runtime::~Runtime() { shutdown(); }

Runtime& Runtime::global() {
  static Runtime runtime;
  return runtime;
}

std::expected<void, std::string> Runtime::spawn_detached(std::move_only_function<void()> work) {
  return workers_.submit(std::move(work));
}

std::expected<void, std::string> Runtime::start_thread(std::string name,
                                                       std::move_only_function<void(std::stop_token)> body) {
  // Held across the start and the push_back, so that shutdown() either finds the new thread in
  // threads_ or has already set the flag tested here; no thread can slip in between unjoined.
  std::lock_guard lock(threads_mutex_);
  if (shut_down_) {
    return std::unexpected(std::string("the runtime is shutting down"));
  }
  auto started = start_jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
    // Linux allows 15 characters plus the terminator and rejects a longer name outright, hence the
    // cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body(std::move(stop));
  });
  if (!started) return std::unexpected(std::move(started.error()));
  threads_.push_back(std::move(*started));
  return {};
}

void Runtime::shutdown() {
  // The pools drain before shut_down_ is set, so their last jobs can still start owned threads,
  // which the swap below then collects. Workers go first because their jobs may still need the
  // blocking pool.
  workers_.shutdown();
  blocking_.shutdown();
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    shut_down_ = true;
    // Joining happens on the local vector without the lock, since an owned thread may itself call
    // start_thread() and would block on it. A repeated call finds threads_ empty.
    threads.swap(threads_);
  }
  // All stop requests go out before the first join, so the threads wind down side by side.
  for (auto& thread : threads) {
    thread.request_stop();
  }
  // Join the last started first: later threads may lean on earlier ones.
  while (!threads.empty()) {
    threads.back().join();
    threads.pop_back();
  }
}

}  // namespace vexorant::runtime
