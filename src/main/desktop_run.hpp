// Start-up in the window host: the same order as the headless run, with a real window
// and the page served from the embedded files.
#pragma once

#include "desktop/probe_hooks.hpp"

namespace vexorant::main {

// True when a display can be opened for the window host.
bool window_host_available();

struct DesktopRunOptions {
  // The process's arguments, for a restart the page asks for; null: no restart possible.
  char** argv = nullptr;
  // Only the window test's harness sets these.
  const desktop::ProbeHooks* probe = nullptr;
};

// Returns the process exit status: the page's exit code, 0 after the window closed, 101
// when start-up failed. A restart replaces the process and does not return.
int run_desktop(const DesktopRunOptions& options = {});

}  // namespace vexorant::main
