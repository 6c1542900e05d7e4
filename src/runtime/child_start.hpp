// Starting one child process of `run_process`: in a process group of its own, with the
// given descriptors as its standard streams, and bound to the thread that starts it, so
// that the child is killed when that thread ends for any reason (the program exits,
// crashes or is killed). `run_process` starts and waits on the same thread, so the child
// lives no longer than the call that runs it. A child started in a session of its own is
// bound to nothing and outlives the program.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "runtime/process.hpp"

namespace vexorant::runtime {

// The child's standard streams; -1 stands for /dev/null.
struct ChildStreams {
  int input = -1;
  int output = -1;
  int error = -1;
  // Placed at descriptor 3 when set.
  int second_input = -1;
};

// The file that `program` names: a name with a "/" as it stands, a bare name searched on
// PATH as the shell would (the system's default path when PATH is unset). The error is
// the errno of the search: ENOENT, or EACCES when only files that may not be run were
// found.
std::expected<std::string, int> resolve_program(const std::string& program);

// Starts the child and returns once it runs the program, or fails with
// "failed to start <program>: <reason>" when it could not (program missing, working
// folder missing, ...); a child that failed to start has been reaped.
std::expected<pid_t, std::string> start_child(const ProcessCommand& command, const ChildStreams& streams,
                                              bool own_session = false);

}  // namespace vexorant::runtime
