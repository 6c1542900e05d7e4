// Starting a thread as a step that can fail. At the process's thread limit (RLIMIT_NPROC,
// a cgroup's pids.max) the system refuses a new thread, and std::thread reports that by
// throwing std::system_error; thrown through work that was waiting for the thread, it
// either ends the process or leaves the work waiting for a thread that never began. Here
// the refusal is a value the caller acts on: it fails its run at once with the reason.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace vexorant::runtime {

// "failed to start a thread: Resource temporarily unavailable"; `what` names the thread
// in place of "a thread".
std::string thread_start_failure(const std::system_error& refused, std::string_view what = "a thread");

// Starts a std::jthread running `body` with `args`, or says why `what` could not be started.
template <class F, class... Args>
std::expected<std::jthread, std::string> start_named_jthread(std::string_view what, F&& body, Args&&... args) {
  try {
    return std::jthread(std::forward<F>(body), std::forward<Args>(args)...);
  } catch (const std::system_error& refused) {
    return std::unexpected(thread_start_failure(refused, what));
  }
}

// Starts a std::jthread running `body` with `args`, or says why none could be started.
template <class F, class... Args>
std::expected<std::jthread, std::string> start_jthread(F&& body, Args&&... args) {
  return start_named_jthread("a thread", std::forward<F>(body), std::forward<Args>(args)...);
}

}  // namespace vexorant::runtime
