// Child processes with concurrent draining of both output pipes.
#include "runtime/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "runtime/child_start.hpp"
#include "runtime/thread_start.hpp"
#include "utils/file_descriptor.hpp"

namespace vexorant::runtime {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Splits a byte stream into lines ending at "\n", "\r" or "\r\n".
class LineSplitter {
 public:
  explicit LineSplitter(const std::function<void(std::string_view)>& sink) : sink_(sink) {}

  void feed(std::string_view data) {
    if (!sink_) {
      return;
    }
    for (char c : data) {
      if (c == '\n' && after_cr_) {
        after_cr_ = false;  // the "\n" of "\r\n" ends nothing new
        continue;
      }
      after_cr_ = c == '\r';
      if (c == '\n' || c == '\r') {
        sink_(pending_);
        pending_.clear();
      } else {
        pending_.push_back(c);
      }
    }
  }

  void finish() {
    if (sink_ && !pending_.empty()) {
      sink_(pending_);
      pending_.clear();
    }
  }

 private:
  const std::function<void(std::string_view)>& sink_;
  std::string pending_;
  bool after_cr_ = false;
};

std::expected<std::pair<utils::FileDescriptor, utils::FileDescriptor>, std::string> make_pipe() {
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_CLOEXEC) != 0) {
    return std::unexpected("failed to create a pipe: " + errno_text(errno));
  }
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
  return std::pair{utils::FileDescriptor(fds[0]), utils::FileDescriptor(fds[1])};
}

void kill_child(pid_t pid) {
  // The child leads its own process group; kill the group so that its helpers go too.
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// Waits for the child alone (not for its pipes), still ending it on a stop request. A
// kernel without process descriptors makes this a plain wait without cancellation.
// True once the child has ended (it is left to be reaped); false when that cannot be
// watched.
bool wait_for_child_exit(pid_t pid, int wake_fd, ProcessResult& result) {
  utils::FileDescriptor child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (child.get() < 0) return false;
  std::array<pollfd, 2> fds{{{child.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
  while (true) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) return true;
    if (fds[1].revents != 0) {
      result.cancelled = true;
      kill_child(pid);
      fds[1].fd = -1;
    }
  }
}

// Runs the caller's feed on a thread that keeps SIGPIPE blocked: a write to a child that
// has gone fails with EPIPE instead of ending this process, and the signal it leaves
// pending on the thread is dropped with the thread.
std::expected<std::jthread, std::string> start_feeding(const std::function<void(ChildInput&)>& feed,
                                                       utils::FileDescriptor input) {
  return start_jthread([&feed, input = std::move(input)](std::stop_token child_ended) mutable {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ChildInput writer(input.get(), std::move(child_ended));
    feed(writer);
    input.reset();
  });
}

}  // namespace

bool ChildInput::write(std::string_view bytes) {
  while (!broken_ && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      broken_ = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return !broken_;
}

std::expected<ProcessResult, std::string> run_process(const ProcessCommand& command, ProcessOptions options) {
  const std::string program = command.program.string();
  if (program.empty()) {
    return std::unexpected(std::string("failed to start process: no program given"));
  }
  auto out_pipe = make_pipe();
  if (!out_pipe) {
    return std::unexpected(out_pipe.error());
  }
  auto err_pipe = make_pipe();
  if (!err_pipe) {
    return std::unexpected(err_pipe.error());
  }
  // A pipe for each input the caller feeds.
  std::optional<std::pair<utils::FileDescriptor, utils::FileDescriptor>> in_pipe;
  std::optional<std::pair<utils::FileDescriptor, utils::FileDescriptor>> second_pipe;
  for (const auto& [fed, pipe] : {std::pair{static_cast<bool>(options.feed_input), &in_pipe},
                                  std::pair{static_cast<bool>(options.feed_second_input), &second_pipe}}) {
    if (!fed) continue;
    auto made = make_pipe();
    if (!made) {
      return std::unexpected(made.error());
    }
    *pipe = std::move(*made);
  }
  utils::FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    return std::unexpected("failed to create an event descriptor: " + errno_text(errno));
  }

  ChildStreams streams;
  if (in_pipe) streams.input = in_pipe->first.get();
  if (second_pipe) streams.second_input = second_pipe->first.get();
  if (!options.discard_output) {
    streams.output = out_pipe->second.get();
    streams.error = err_pipe->second.get();
  }
  const auto started = start_child(command, streams, options.own_session);
  if (!started) {
    return std::unexpected(started.error());
  }
  const pid_t pid = *started;
  // Our copies of the write ends must close, or the reads below would never see the end.
  out_pipe->second.reset();
  err_pipe->second.reset();
  // Joined before the child is reaped: a feed blocked on a full pipe ends when the child
  // does.
  std::jthread feeder;
  std::jthread second_feeder;
  std::optional<std::string> unfed;
  const auto start_feed = [&](auto& pipe, const std::function<void(ChildInput&)>& feed, std::jthread& thread) {
    if (!pipe || unfed) return;
    pipe->first.reset();
    auto started_feed = start_feeding(feed, std::move(pipe->second));
    if (started_feed) {
      thread = std::move(*started_feed);
    } else {
      unfed = std::move(started_feed.error());
    }
  };
  start_feed(in_pipe, options.feed_input, feeder);
  start_feed(second_pipe, options.feed_second_input, second_feeder);
  if (unfed) {
    // A child whose input nobody writes would wait for it for ever: it goes at once.
    kill_child(pid);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("failed to start " + program + ": " + *unfed);
  }

  ProcessResult result;
  // The kill is sent by the thread that asks for the stop, not left to this one: this
  // thread may run at idle priority beside busy work and wait seconds for its next turn.
  // The callback is gone before the child is reaped, so that its number is still the
  // child's whenever it is killed.
  std::atomic<bool> killed_on_stop = false;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  on_stop.emplace(options.stop, [pid, fd = wake.get(), &killed_on_stop] {
    killed_on_stop = true;
    kill_child(pid);
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });

  LineSplitter out_lines(options.on_stdout_line);
  LineSplitter err_lines(options.on_stderr_line);
  std::array<pollfd, 3> fds{
      {{out_pipe->first.get(), POLLIN, 0}, {err_pipe->first.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}}};
  std::vector<char> buffer(1 << 20);
  int open_pipes = 2;
  if (options.discard_output) {
    open_pipes = 0;
    wait_for_child_exit(pid, wake.get(), result);
  }
  while (open_pipes > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      kill_child(pid);
      break;
    }
    if (fds[2].revents != 0) {
      if (!result.cancelled) {
        result.cancelled = true;
        kill_child(pid);
      }
      fds[2].fd = -1;  // keep draining until the pipes close
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        continue;
      }
      if (got <= 0) {
        fds[i].fd = -1;
        --open_pipes;
        continue;
      }
      const std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
      if (i == 0) {
        if (options.capture_stdout) result.stdout_text.append(piece);
        if (options.on_stdout_data) options.on_stdout_data(piece);
        out_lines.feed(piece);
      } else {
        if (options.capture_stderr) result.stderr_text.append(piece);
        err_lines.feed(piece);
      }
    }
  }
  out_lines.finish();
  err_lines.finish();
  if (feeder.joinable() || second_feeder.joinable()) {
    // A feed waiting for more to write would hold the call, and the child's failure with
    // it, until it wrote again: it is told once the child has ended.
    if (wait_for_child_exit(pid, wake.get(), result)) {
      feeder.request_stop();
      second_feeder.request_stop();
    }
    if (feeder.joinable()) feeder.join();
    if (second_feeder.joinable()) second_feeder.join();
  }

  on_stop.reset();
  // The pipes may have closed with the kill before the wake-up was seen.
  if (killed_on_stop) result.cancelled = true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return std::unexpected("failed to wait for " + program + ": " + errno_text(errno));
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
  }
  return result;
}

}  // namespace vexorant::runtime
