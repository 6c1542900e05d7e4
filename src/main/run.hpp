// The process's entry into the application: assemble the shell, build the configuration on
// its own thread, build the application, run setup and hand the main thread to the host.
#pragma once

#include <istream>
#include <ostream>

namespace vexorant::main {

struct RunOptions {
  std::istream* in = nullptr;   // the headless host's calls; standard input when null
  std::ostream* out = nullptr;  // its answers and events; standard output when null
  std::ostream* err = nullptr;  // fatal start-up messages; standard error when null
};

// Returns the process exit status: 0 after a normal end, 128 + the signal's number after a
// stop signal (`StopSignals`, on the process's own input only), 101 when start-up failed.
int run(const RunOptions& options = {});

}  // namespace vexorant::main
