// The stop of the application commands that call outside services on their own, outside
// the task scheduler (the transcript command), and of the start-up task's wait for a
// database another process holds: the exit path ends their requests and waits the same
// way it ends the subtask runs, so that a stalled service or a held database cannot hold
// the process open.
#pragma once

#include <stop_token>

namespace vexorant::main {

// The token such a command's requests and waits carry.
std::stop_token command_stop_token();

// Stops every command holding the token, now and from now on.
void stop_commands();

}  // namespace vexorant::main
