// The children of a program under test, as /proc shows them: whether a render it started
// still runs, and whether it ended with the program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace vexorant::test_support {

// Gone, or a zombie waiting for its new parent.
bool has_ended(pid_t pid);

// A running child of `program` whose arguments hold `marker`.
std::optional<pid_t> child_running(pid_t program, std::string_view marker);

// Every running child of `program`.
std::vector<pid_t> running_children(pid_t program);

}  // namespace vexorant::test_support
