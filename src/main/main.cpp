// Process entry of the vexorant executable: the window host when a display is available,
// the headless host with `--headless` or when there is none. The window host's module, and
// with it GTK and WebKit, is opened only on the way to a window.
#include <cstring>
#include <iostream>

#include "desktop/window_module.hpp"
#include "main/assembly.hpp"
#include "main/desktop_run.hpp"
#include "main/process_memory.hpp"
#include "main/run.hpp"
#include "main/stop_signals.hpp"

int main(int argc, char** argv) {
  vexorant::main::keep_freed_memory_for_reuse();
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") != 0) {
      std::cerr << "usage: vexorant [--headless]\n";
      return 2;
    }
    headless = true;
  }
  if (headless) {
    return vexorant::main::run();
  }
  if (!vexorant::desktop::display_named()) {
    std::cerr << "vexorant: no display available, running the headless host\n";
    return vexorant::main::run();
  }
  // A stop signal ends the window program as it ends the headless one. The watcher comes
  // before the module and GTK, which may start threads of their own: each thread inherits
  // the blocked signals, so that none of them is ended by one.
  auto signals = vexorant::main::StopSignals::start();
  if (!signals) {
    std::cerr << "vexorant: " << signals.error() << '\n';
    return vexorant::main::kStartupFailureStatus;
  }
  auto window = vexorant::desktop::load_window_host_module();
  if (!window) {
    std::cerr << "vexorant: the window host could not be loaded: " << window.error() << '\n';
    return vexorant::main::kStartupFailureStatus;
  }
  if (!(*window)->open_display()) {
    std::cerr << "vexorant: no display available, running the headless host\n";
    signals->reset();  // the headless host watches them itself
    return vexorant::main::run();
  }
  return vexorant::main::run_desktop({.window = *window, .argv = argv, .signals = signals->get()});
}
