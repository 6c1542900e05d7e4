// Elastic thread pool.
#include "runtime/thread_pool.hpp"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

#include "runtime/thread_start.hpp"

namespace vexorant::runtime {

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {}

ThreadPool::~ThreadPool() { shutdown(); }

std::expected<void, std::string> ThreadPool::submit(Job job) {
  std::vector<std::thread> to_join;
  std::expected<void, std::string> queued;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      return std::unexpected(std::string("the runtime is shutting down"));
    }
    queue_.push_back(std::move(job));
    join_finished_locked(to_join);
    if (queue_.size() > idle_ && threads_.size() < options_.max_threads) {
      queued = start_thread_locked();
      if (!queued) {
        // Taken back unrun; the caller fails its work with the reason.
        job = std::move(queue_.back());
        queue_.pop_back();
      }
    }
  }
  if (queued) work_ready_.notify_one();
  for (auto& thread : to_join) {
    thread.join();
  }
  // Destroyed outside the lock, like a job that ran.
  job = nullptr;
  return queued;
}

std::expected<void, std::string> ThreadPool::start_thread_locked() {
  const std::size_t id = next_id_;
  try {
    threads_.emplace(id, std::thread([this, id] { worker_loop(id); }));
  } catch (const std::system_error& refused) {
    return std::unexpected(thread_start_failure(refused));
  }
  ++next_id_;
  return {};
}

void ThreadPool::join_finished_locked(std::vector<std::thread>& out) {
  for (auto& thread : finished_) {
    out.push_back(std::move(thread));
  }
  finished_.clear();
}

void ThreadPool::worker_loop(std::size_t id) {
  if (!options_.name.empty()) {
    // Linux limits thread names to 15 characters.
    pthread_setname_np(pthread_self(), options_.name.substr(0, 15).c_str());
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    const bool extra = threads_.size() > options_.core_threads;
    bool have_work = true;
    if (extra && !stopping_) {
      have_work = work_ready_.wait_for(lock, options_.keep_alive, [this] { return !queue_.empty() || stopping_; });
    } else {
      work_ready_.wait(lock, [this] { return !queue_.empty() || stopping_; });
    }
    --idle_;
    if (queue_.empty()) {
      // Several threads can time out together; only those above the core count leave.
      if (stopping_ || (!have_work && threads_.size() > options_.core_threads)) {
        break;
      }
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_jobs_;
    lock.unlock();
    try {
      job();
    } catch (const std::exception& error) {
      // Jobs report failures through their own channels; this is a last line of defence.
      std::fprintf(stderr, "[Runtime] job in pool %s ended with an exception: %s\n", options_.name.c_str(),
                   error.what());
    } catch (...) {
      std::fprintf(stderr, "[Runtime] job in pool %s ended with an unknown exception\n", options_.name.c_str());
    }
    job = nullptr;  // destroy captures outside the lock
    lock.lock();
    --running_jobs_;
    if (queue_.empty() && running_jobs_ == 0) {
      all_done_.notify_all();
    }
  }
  // Leaving: hand our own thread object over for joining by someone else.
  auto self = threads_.find(id);
  if (self != threads_.end()) {
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
  }
  all_done_.notify_all();
}

void ThreadPool::shutdown() {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    return;
  }
  // Let queued work run to its end: it may be saving state or writing a last log line.
  all_done_.wait(lock, [this] { return queue_.empty() && running_jobs_ == 0; });
  stopping_ = true;
  work_ready_.notify_all();
  all_done_.wait(lock, [this] { return threads_.empty(); });
  stopped_ = true;
  std::vector<std::thread> to_join;
  join_finished_locked(to_join);
  lock.unlock();
  for (auto& thread : to_join) {
    thread.join();
  }
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace vexorant::runtime
