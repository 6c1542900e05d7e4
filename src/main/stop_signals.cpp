// The watcher of the stop signals.
#include "main/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace vexorant::main {

namespace {

// One set serves both the mask and the signalfd, and the two must agree: a signal read through the
// descriptor but left unblocked would still take its default action.
sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

std::expected<std::unique_ptr<StopSignals>, std::string> StopSignals::start() {
  std::unique_ptr<StopSignals> signals(new StopSignals());
  // The thread keeps a raw pointer, which stays good when the unique_ptr is handed to the caller,
  // since the object itself does not move.
  auto watcher = runtime::OwnedThread::start("the stop signals' watcher", [raw = signals.get()] { raw->watch(); });
  if (!watcher) return std::unexpected(std::move(watcher.error()));
  signals->watcher_ = std::move(*watcher);
  return signals;
}

StopSignals::StopSignals() {
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signals_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  quit_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (::pipe2(stopped_, O_CLOEXEC) != 0) stopped_[0] = stopped_[1] = -1;
}

StopSignals::~StopSignals() {
  const std::uint64_t one = 1;
  (void)!::write(quit_fd_, &one, sizeof one);
  // Joined before the descriptors are closed, because the watcher may still be polling them.
  watcher_.join();
  for (const int fd : {signals_fd_, quit_fd_, stopped_[0], stopped_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void StopSignals::watch() {
  std::array<pollfd, 2> fds{pollfd{signals_fd_, POLLIN, 0}, pollfd{quit_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the signals, so that a stop signal pending at the same moment cannot delay
    // the destructor's join.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    int none = 0;
    // The exchange succeeds only while the stored number is 0. A first SIGTERM stores 15; a SIGINT
    // after it finds 15 and exits with 128 + 2 = 130.
    if (!received_.compare_exchange_strong(none, signal)) {
      // The person asks again: no more waiting for the work to wind down. Children die
      // with the process (they are tied to it by the parent-death signal).
      ::_exit(128 + signal);
    }
    // Written after the number is stored, so whoever wakes on the pipe already finds it in
    // received().
    const char byte = 1;
    (void)!::write(stopped_[1], &byte, 1);
  }
}

}  // namespace vexorant::main
