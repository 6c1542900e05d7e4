// What the process table says about children a test started, directly or through the
// program under test: whether one has ended, and which running child holds an argument.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace vexorant::test_support {

// Gone, or a zombie waiting for its parent.
bool has_ended(pid_t pid);

// A running child of `parent` whose arguments hold `marker`.
std::optional<pid_t> running_child(pid_t parent, std::string_view marker);

}  // namespace vexorant::test_support
