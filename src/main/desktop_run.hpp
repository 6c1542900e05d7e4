// Start-up in the window host: the same order as the headless run, with a real window
// and the page served from the embedded files.
#pragma once

#include "desktop/probe_hooks.hpp"
#include "desktop/window_host.hpp"
#include "main/stop_signals.hpp"

namespace vexorant::main {

struct DesktopRunOptions {
  // The opened window host module; its `open_display` has succeeded.
  const desktop::WindowHostModule* window = nullptr;
  // The process's arguments, for a restart the page asks for; null: no restart possible.
  char** argv = nullptr;
  // Only the window test's harness sets these.
  const desktop::ProbeHooks* probe = nullptr;
  // The stop signals' watcher, made before GTK started any thread; none: the signals keep
  // their default (the program ends at once).
  const StopSignals* signals = nullptr;
};

// Returns the process exit status: the page's exit code, 0 after the window closed, 128 +
// the signal's number after a stop signal, 101 when start-up failed. A stop signal ends the
// window program as the end of input ends the headless one: the window closes, running
// work is cancelled and written "cancelled", and its temporaries and children go with it.
// A restart replaces the process and does not return.
int run_desktop(const DesktopRunOptions& options);

}  // namespace vexorant::main
