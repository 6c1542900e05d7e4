// Idle CPU priority for the calling thread, and lifting it again at a stop.
#include "runtime/idle_priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexorant::runtime {

namespace {

namespace fs = std::filesystem;

constexpr int kWeakestNice = 19;
constexpr unsigned kCapSysNice = 23;

std::optional<pid_t> number_named(const fs::path& entry) {
  const std::string name = entry.filename().string();
  pid_t value = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return value;
}

bool may_raise_priority() {
  // The kernel lets a thread leave SCHED_IDLE when it could take its present nice value
  // back by the nice limit (20 - limit at best), or with CAP_SYS_NICE.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur >= static_cast<rlim_t>(20 - kWeakestNice)) return true;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    std::uint64_t effective = 0;
    std::istringstream(line.substr(7)) >> std::hex >> effective;
    return ((effective >> kCapSysNice) & 1U) != 0;
  }
  return false;
}

// The parent of every process, as /proc shows them now.
std::multimap<pid_t, pid_t> children_by_parent() {
  std::multimap<pid_t, pid_t> children;
  std::error_code unreadable;
  for (const auto& entry : fs::directory_iterator("/proc", unreadable)) {
    const auto pid = number_named(entry.path());
    if (!pid) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The name in parentheses may hold anything; the fields after it do not.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) children.emplace(parent, *pid);
  }
  return children;
}

void lift_task(pid_t task, int nice) {
  if (::sched_getscheduler(task) == SCHED_IDLE) {
    const sched_param none{};
    (void)::sched_setscheduler(task, SCHED_OTHER, &none);
  }
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, static_cast<id_t>(task));
  if (errno == 0 && current > nice) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(task), nice);
}

// Held over a lowering and its stop check, and over a lifting, so that a thread is either
// lowered before a lifting or sees the stop that came before it.
std::mutex& lowering() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool lower_this_thread_to_idle_priority(const std::stop_token& stop) {
  const std::scoped_lock lock(lowering());
  if (stop.stop_requested()) return false;
  // Both are per thread on Linux: the nice value set by thread id, the policy by handle.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWeakestNice);
  if (!may_raise_priority()) return false;
  const sched_param none{};
  return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) == 0;
}

void lift_idle_work() {
  const std::scoped_lock lock(lowering());
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno != 0) nice = 0;
  const std::multimap<pid_t, pid_t> children = children_by_parent();
  std::vector<pid_t> processes{::getpid()};
  // Each process once: the map is a tree, its root this process.
  for (std::size_t next = 0; next < processes.size(); ++next) {
    const auto [first, last] = children.equal_range(processes[next]);
    for (auto it = first; it != last; ++it) processes.push_back(it->second);
  }
  for (const pid_t process : processes) {
    std::error_code gone;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(process) / "task", gone)) {
      if (const auto task = number_named(entry.path())) lift_task(*task, nice);
    }
  }
}

}  // namespace vexorant::runtime
