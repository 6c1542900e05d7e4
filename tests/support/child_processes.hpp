// The children of a program under test, as /proc shows them: whether a render it started
// still runs, and whether it ended with the program or outlived it.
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

// While one lives, this process adopts the orphans of its descendants (PR_SET_CHILD_SUBREAPER):
// the children a program under test leaves behind when it ends come to this process, which
// can then tell how they ended.
class OrphanAdoption {
 public:
  OrphanAdoption();
  ~OrphanAdoption();
  OrphanAdoption(const OrphanAdoption&) = delete;
  OrphanAdoption& operator=(const OrphanAdoption&) = delete;
};

// Whether `child`, a child of a program that has ended (and been reaped) while an
// OrphanAdoption lived, ended with that program rather than outliving it: gone already
// (the program reaped it), or killed by SIGKILL, as its parent's death sends. A child that
// exited of its own accord outlived the program, however soon it exited, and so did one
// still running at the shared ceiling, which is then killed. This is what a bound on the
// time to its end would show, without that bound.
bool ended_with_its_program(pid_t child);

}  // namespace vexorant::test_support
