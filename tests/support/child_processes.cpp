// Reading /proc/PID/stat (the state and the parent after the command name) and
// /proc/PID/cmdline (the arguments, NUL-separated).
#include "support/child_processes.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vexorant::test_support {
namespace {

struct ProcessState {
  char state = '?';
  pid_t parent = 0;
};

std::optional<ProcessState> process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const auto after_name = line.rfind(')');
  if (after_name == std::string::npos) return std::nullopt;
  ProcessState found;
  std::istringstream rest(line.substr(after_name + 1));
  rest >> found.state >> found.parent;
  return found;
}

std::string command_line(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

bool has_ended(pid_t pid) {
  const auto state = process_state(pid);
  return !state || state->state == 'Z';
}

std::optional<pid_t> running_child(pid_t parent, std::string_view marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const auto state = process_state(pid);
    if (!state || state->parent != parent || state->state == 'Z') continue;
    if (command_line(pid).find(marker) != std::string::npos) return pid;
  }
  return std::nullopt;
}

}  // namespace vexorant::test_support
