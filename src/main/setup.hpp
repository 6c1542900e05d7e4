// The setup hook: runs once on the main thread when the shell's event loop is ready. It
// starts logging, spawns the database start-up task and brings the main window forward.
#pragma once

#include <cstdio>
#include <expected>
#include <string>

#include "shell/app.hpp"

namespace vexorant::main {

struct SetupOptions {
  // Where console log lines go; the headless host keeps standard output for its protocol.
  std::FILE* log_console = stdout;
  // Whether the main window keeps its system frame and title bar. Off for a page that draws
  // its own title bar; the window host keeps it on, since the shipped page draws none.
  bool window_decorations = false;
};

std::expected<void, std::string> setup(const shell::AppHandle& app, const SetupOptions& options = {});

}  // namespace vexorant::main
