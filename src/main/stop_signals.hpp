// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, Ctrl+C, `kill`) end the headless host
// as the end of its input does: the input is taken as ended, running work is cancelled and
// written "cancelled", temporaries go and children end with their runs, and the process
// exits with 128 + the signal's number. A second signal ends the process at once.
//
// The signals are blocked in every thread and taken by one watcher thread, so that no
// other thread's blocking call is cut short by them; children start with no signal
// blocked (runtime/child_start).
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <string>

#include "runtime/owned_thread.hpp"

namespace vexorant::main {

class StopSignals {
 public:
  // Blocks the three signals in the calling thread, before it starts any other: threads
  // inherit the mask. Then starts the watcher; the reason when the system refused it, and
  // the caller then ends, for no one would answer the signals.
  static std::expected<std::unique_ptr<StopSignals>, std::string> start();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  // Ends the watcher; the signals stay blocked for the little that is left of the process.
  ~StopSignals();

  // Readable once the first stop signal came; it stays readable.
  int stopped_fd() const { return stopped_[0]; }
  // The first stop signal's number, 0 while none came.
  int received() const { return received_.load(); }

 private:
  StopSignals();
  void watch();

  int signals_fd_ = -1;
  int quit_fd_ = -1;
  int stopped_[2] = {-1, -1};
  std::atomic<int> received_{0};
  runtime::OwnedThread watcher_;  // last: it uses the members above
};

}  // namespace vexorant::main
