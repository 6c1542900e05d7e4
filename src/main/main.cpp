// Process entry of the vexorant executable.
#include <cstring>
#include <iostream>

#include "main/run.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The headless host is the only host in this build; `--headless` names it explicitly.
    if (std::strcmp(argv[i], "--headless") != 0) {
      std::cerr << "usage: vexorant [--headless]\n";
      return 2;
    }
  }
  return vexorant::main::run();
}
