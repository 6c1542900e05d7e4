// A fork and exec in which the child makes nothing but system calls: every other thread's
// locks (the allocator's among them) may be held at the moment of the fork, so whatever
// the child needs (the program's file, the argument vector, the signal sets) is made
// before it.
#include "runtime/child_start.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "utils/file_descriptor.hpp"

extern char** environ;

namespace vexorant::runtime {

namespace {

// What the child does between the fork and the exec, all of it prepared beforehand.
struct ChildPlan {
  pid_t parent = -1;
  ChildStreams streams;
  bool own_session = false;
  int report_fd = -1;  // close-on-exec; carries the errno of a failed step
  int fd_limit = 0;    // the descriptors to close when close_range is missing
  const char* working_dir = nullptr;
  const char* file = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  sigset_t no_signals{};
};

[[noreturn]] void fail_child(const ChildPlan& plan) {
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(plan.report_fd, &error, sizeof error);
  ::_exit(127);
}

// Puts `fd` (or /dev/null opened with `null_flags`) at `target`, open across the exec.
bool place_stream(int fd, int target, int null_flags) {
  if (fd < 0) {
    const int opened = ::open("/dev/null", null_flags);
    if (opened < 0) return false;
    if (opened == target) return true;
    const bool placed = ::dup2(opened, target) == target;
    ::close(opened);
    return placed;
  }
  // dup2 onto itself would leave the descriptor close-on-exec.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

// The child's own copy of the plan, so that it may move the report pipe out of the way.
[[noreturn]] void run_child(ChildPlan plan) {
  if (plan.own_session) {
    // Its own session and group: no signal the program's terminal or group gets reaches
    // it, and nothing ends it with the program.
    if (::setsid() < 0) fail_child(plan);
  } else {
    // Killed as soon as the thread that forked ends; that thread waits in run_process for
    // the child's whole life, so this ends the child with the program and no earlier. It
    // survives the exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(plan);
    // The parent may have ended before the line above took effect: nothing would kill
    // the child then.
    if (::getppid() != plan.parent) ::_exit(127);
    // A group of its own, so that a cancel ends the helpers it starts as well.
    if (::setpgid(0, 0) != 0) fail_child(plan);
  }
  // Every signal was blocked over the fork: a handler of the program must not run in
  // the child before the exec resets it, so handlers go back to the default first.
  // SIGPIPE is reset even when the program ignores it, which an exec would keep.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;  // signals the C library reserves
    const bool handled =
        (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || sig == SIGPIPE) ::sigaction(sig, &default_action, nullptr);
  }
  if (::sigprocmask(SIG_SETMASK, &plan.no_signals, nullptr) != 0) fail_child(plan);
  constexpr int kSecondInput = STDERR_FILENO + 1;
  const bool second = plan.streams.second_input >= 0;
  // The report pipe must outlive the placing of the second input.
  if (second && plan.report_fd == kSecondInput) {
    const int moved = ::fcntl(plan.report_fd, F_DUPFD_CLOEXEC, kSecondInput + 1);
    if (moved < 0) fail_child(plan);
    plan.report_fd = moved;
  }
  if (!place_stream(plan.streams.input, STDIN_FILENO, O_RDONLY) ||
      !place_stream(plan.streams.output, STDOUT_FILENO, O_WRONLY) ||
      !place_stream(plan.streams.error, STDERR_FILENO, O_WRONLY) ||
      (second && !place_stream(plan.streams.second_input, kSecondInput, O_RDONLY))) {
    fail_child(plan);
  }
  // Descriptors opened elsewhere in the process without close-on-exec must not leak; the
  // report pipe has to stay open up to the exec, so the rest is marked rather than closed.
  const int first_other = second ? kSecondInput + 1 : kSecondInput;
  if (::close_range(static_cast<unsigned>(first_other), ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = first_other; fd < plan.fd_limit; ++fd) {
      if (fd != plan.report_fd) ::close(fd);
    }
  }
  if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) fail_child(plan);
  ::execve(plan.file, plan.argv, plan.envp);
  fail_child(plan);
}

bool is_runnable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

int descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 65536;
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

std::string start_failure(const std::string& program, int error) {
  return "failed to start " + program + ": " + std::strerror(error);
}

}  // namespace

std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path_variable = std::getenv("PATH");
  const std::string_view search = path_variable != nullptr ? path_variable : "/bin:/usr/bin";
  int error = ENOENT;
  std::size_t start = 0;
  while (start <= search.size()) {
    const std::size_t end = std::min(search.find(':', start), search.size());
    // An empty entry stands for the current folder.
    const std::string_view folder = search.substr(start, end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : std::string(folder)) + "/" + program;
    if (is_runnable_file(candidate)) return candidate;
    if (::access(candidate.c_str(), F_OK) == 0) error = EACCES;
    start = end + 1;
  }
  return std::unexpected(error);
}

std::expected<pid_t, std::string> start_child(const ProcessCommand& command, const ChildStreams& streams,
                                              bool own_session) {
  const std::string program = command.program.string();
  const auto file = resolve_program(program);
  if (!file) return std::unexpected(start_failure(program, file.error()));

  std::vector<std::string> arg_storage;
  arg_storage.reserve(command.args.size() + 1);
  arg_storage.push_back(program);
  arg_storage.insert(arg_storage.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  argv.reserve(arg_storage.size() + 1);
  for (auto& arg : arg_storage) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::array<int, 2> report{};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) return std::unexpected(start_failure(program, errno));
  utils::FileDescriptor report_read(report[0]);
  utils::FileDescriptor report_write(report[1]);

  ChildPlan plan;
  plan.parent = ::getpid();
  plan.own_session = own_session;
  plan.streams = streams;
  plan.report_fd = report_write.get();
  plan.fd_limit = descriptor_limit();
  plan.working_dir = command.working_dir ? command.working_dir->c_str() : nullptr;
  plan.file = file->c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  sigemptyset(&plan.no_signals);

  sigset_t all_signals;
  sigfillset(&all_signals);
  sigset_t previous;
  ::pthread_sigmask(SIG_SETMASK, &all_signals, &previous);
  // _Fork runs no fork handlers: the child calls nothing they would prepare for.
  const pid_t pid = ::_Fork();
  if (pid == 0) run_child(plan);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(start_failure(program, fork_error));

  // The report pipe ends at the exec; a failed step writes its errno first.
  report_write.reset();
  int child_error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(start_failure(program, child_error));
  }
  return pid;
}

}  // namespace vexorant::runtime
