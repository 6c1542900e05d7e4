// /proc readings of a program's children.
#include "support/child_processes.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/eventually.hpp"

namespace vexorant::test_support {

namespace {

// The fields of /proc/PID/stat after the command name: state, then the parent's pid.
struct ProcessState {
  char state = '?';
  pid_t parent = 0;
};

// A process that ends while its file is read fails the read ("No such process"), which
// the stream library throws: such a process is gone.
std::optional<ProcessState> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  try {
    if (!std::getline(stat, line)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto after_name = line.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  ProcessState found;
  std::istringstream rest(line.substr(after_name + 1));
  rest >> found.state >> found.parent;
  return found;
}

// The arguments of a process, NUL-separated as the kernel keeps them.
std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::exception&) {
    return {};
  }
}

// The running children of `program` whose arguments hold `marker` (any when empty).
std::vector<pid_t> children(pid_t program, std::string_view marker) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto state = process_state(pid);
    if (!state || state->parent != program || state->state == 'Z') continue;
    if (marker.empty() || command_line(pid).find(marker) != std::string::npos) found.push_back(pid);
  }
  return found;
}

}  // namespace

bool has_ended(pid_t pid) {
  const auto state = process_state(pid);
  return !state || state->state == 'Z';
}

std::optional<pid_t> child_running(pid_t program, std::string_view marker) {
  const std::vector<pid_t> found = children(program, marker);
  if (found.empty()) return std::nullopt;
  return found.front();
}

std::vector<pid_t> running_children(pid_t program) { return children(program, {}); }

OrphanAdoption::OrphanAdoption() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

OrphanAdoption::~OrphanAdoption() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

bool ended_with_its_program(pid_t child) {
  int status = 0;
  bool reaped = false;
  const bool ended = wait_until([&] {
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) return reaped = true;
    // Not ours: the program reaped it while it lived (or it is someone else's zombie).
    return got < 0 && errno == ECHILD && has_ended(child);
  });
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
  }
  return !reaped || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

}  // namespace vexorant::test_support
