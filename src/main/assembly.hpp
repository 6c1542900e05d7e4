// The first half of start-up that both hosts share: the configuration built on its own
// thread, the application handle with its managed state and the shell's services.
#pragma once

#include <optional>
#include <ostream>

#include "config/app_context.hpp"
#include "shell/app.hpp"

namespace vexorant::main {

// What a failed start-up exits with, as an aborted start-up of the shell does.
inline constexpr int kStartupFailureStatus = 101;

struct Assembly {
  config::AppContext context;
  shell::AppHandle app;
};

// Nothing when start-up cannot go on; the reason has then been written to `err`.
std::optional<Assembly> assemble_application(std::ostream& err);

// The first step of both exit paths: the commands that call services on their own and
// the subtask work still running are cancelled (their requests and child processes end at
// once, their temporary files go with them), and the subtask work is given a few seconds
// to wind down; a run that does not is named on `err`.
void stop_running_work(std::ostream& err);

}  // namespace vexorant::main
