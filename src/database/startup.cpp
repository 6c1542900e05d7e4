// The start-up task's steps and its reports.
#include "database/startup.hpp"

#include "database/init_database.hpp"
#include "logger/log.hpp"

namespace vexorant::database {
namespace {

constexpr std::string_view kLogTarget = "vexorant";

}  // namespace

void run_startup_tasks(const StartupDependencies& dependencies) {
  logger::info(kLogTarget, "[App:Init] Starting async database initialization...");
  auto initialized = init_database(
      dependencies.resolve_data_dir, *dependencies.slot, [&](const Pool& pool) {
        recover_orphan_tasks(pool, dependencies.registered_subtasks, *dependencies.clock);
      });
  if (!initialized) {
    logger::error(kLogTarget, "[App:Init] Failed to initialize database: {}",
                  initialized.error());
    *dependencies.error_stream << "Failed to initialize database: " << initialized.error()
                               << '\n'
                               << std::flush;
    return;
  }
  logger::info(kLogTarget, "[App:Init] Database initialization completed successfully");
}

}  // namespace vexorant::database
