// One stop source for the whole process: the exit happens once.
#include "main/command_stop.hpp"

namespace vexorant::main {

namespace {

std::stop_source& command_stop() {
  static std::stop_source source;
  return source;
}

}  // namespace

std::stop_token command_stop_token() { return command_stop().get_token(); }

void stop_commands() { command_stop().request_stop(); }

}  // namespace vexorant::main
