// The start-up task: open the database, recover interrupted work, then make the database
// reachable for the rest of the process.
//
// Recovery runs before the handle is stored. Until then no command and no scheduler pass
// can reach the database (they get "Database not initialized"), so no pass can claim a
// pending subtask that recovery would then cancel while it runs. While another process
// holds the database at start-up, recovery waits for it to let go, and commands meet
// "Database not initialized" meanwhile: a pass that claimed work in that time is exactly
// what the order above keeps out.
#pragma once

#include <iostream>
#include <ostream>
#include <stop_token>

#include "database/data_dir.hpp"
#include "database/database_state.hpp"
#include "database/recovery.hpp"
#include "runtime/clock.hpp"

namespace vexorant::database {

struct StartupDependencies {
  // The shell's path resolver for the application data folder.
  DataDirResolver resolve_data_dir;
  // The cancellation registry's size.
  RegisteredSubtaskCount registered_subtasks;
  // The task store's group roll-up, for the groups recovery settles.
  GroupRollUp roll_up_group;
  const runtime::Clock* clock = &runtime::system_clock();
  // The end of the program, which ends recovery's waiting for a held database.
  std::stop_token stop;
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  DatabaseSlot* slot = &global_database_slot();
  // Where the failure line for the person at the terminal goes.
  std::ostream* error_stream = &std::cerr;
};

// Runs once per process on a worker thread (it blocks on SQL); the setup hook spawns it
// and does not wait. Every failure is reported here (log and error stream) and the
// application keeps running without a database.
void run_startup_tasks(const StartupDependencies& dependencies);

}  // namespace vexorant::database
