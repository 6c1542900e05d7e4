// The start-up task's steps and its reports.
#include "database/startup.hpp"

#include "database/init_database.hpp"
#include "logger/log.hpp"
#include "logger/log_target.hpp"

namespace vexorant::database {

void run_startup_tasks(const StartupDependencies& dependencies) {
  logger::info(logger::app_log_target, "[App:Init] Starting async database initialization...");
  // Recovery goes in as a callback, so init_database picks the moment it runs. The callback
  // returns nothing: whatever recovery meets never shows up in `initialized`.
  auto initialized = init_database(dependencies.resolve_data_dir, *dependencies.slot, [&](const Pool& pool) {
    recover_orphan_tasks(pool, dependencies.registered_subtasks, *dependencies.clock, dependencies.roll_up_group,
                         dependencies.stop, *dependencies.sleeper);
  });
  if (!initialized) {
    // The result is void, so these two reports are the sole trace of a failure, and the flush gets
    // the terminal line out at once.
    logger::error(logger::app_log_target, "[App:Init] Failed to initialize database: {}", initialized.error());
    *dependencies.error_stream << "Failed to initialize database: " << initialized.error() << '\n' << std::flush;
    return;
  }
  logger::info(logger::app_log_target, "[App:Init] Database initialization completed successfully");
}

}  // namespace vexorant::database
