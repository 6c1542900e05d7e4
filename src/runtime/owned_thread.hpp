// A thread that one object owns: its owner holds it as a member, starts it as a step that
// can fail, and ends it no later than its own end. The destructor requests the thread's
// stop and joins it, so that a thread never outlives the members it works on; an owner
// whose thread ends by a signal of its own (a flag, a wake descriptor) gives that signal
// first and joins, and the destructor then has nothing left to wait for. Declared after
// what its thread uses, it goes first.
//
//   auto started = runtime::OwnedThread::start("the log writer thread", [this] { run(); });
//   if (!started) return std::unexpected(started.error());
//   // "failed to start the log writer thread: Resource temporarily unavailable"
//   thread_ = std::move(*started);
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "runtime/thread_start.hpp"

namespace vexorant::runtime {

class OwnedThread {
 public:
  // No thread: what an owner holds before its start, or after a start that was refused.
  OwnedThread() noexcept = default;
  OwnedThread(OwnedThread&&) noexcept = default;
  // Stops and joins the thread held before.
  OwnedThread& operator=(OwnedThread&&) noexcept = default;
  ~OwnedThread() = default;  // std::jthread: stop requested, then joined

  // Runs `body` on a new thread, passing the thread's stop token when `body` takes one;
  // "failed to start <what>: <reason>" when the system refuses the thread.
  template <class F>
  static std::expected<OwnedThread, std::string> start(std::string_view what, F&& body) {
    auto started = start_named_jthread(what, std::forward<F>(body));
    if (!started) return std::unexpected(std::move(started.error()));
    return OwnedThread(std::move(*started));
  }

  void request_stop() noexcept { thread_.request_stop(); }

  // Waits for the thread's end; returns at once when there is none or it was joined. Must
  // not be called from the thread itself.
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // True on the thread itself, which must never wait for its own end.
  bool is_current() const noexcept { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  explicit OwnedThread(std::jthread thread) noexcept : thread_(std::move(thread)) {}

  std::jthread thread_;
};

}  // namespace vexorant::runtime
