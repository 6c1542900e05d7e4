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
};

std::expected<void, std::string> setup(const shell::AppHandle& app, const SetupOptions& options = {});

}  // namespace vexorant::main
