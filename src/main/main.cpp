// Process entry of the vexorant executable: the window host when a display is available,
// the headless host with `--headless` or when there is none.
#include <cstring>
#include <iostream>

#include "main/desktop_run.hpp"
#include "main/run.hpp"

int main(int argc, char** argv) {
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
  if (!vexorant::main::window_host_available()) {
    std::cerr << "vexorant: no display available, running the headless host\n";
    return vexorant::main::run();
  }
  return vexorant::main::run_desktop({.argv = argv});
}
