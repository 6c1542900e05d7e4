// The phase worker's loop.
#include "commands/ai_subtitles/store/phase_persistence.hpp"

#include <utility>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::ai_subtitles {

void run_phase_persistence_worker(std::string subtask_id, std::string short_id, subtask_run::PhaseReceiver phases,
                                  database::Pool pool) {
  while (auto phase = phases.receive()) {
    auto written = pool.run([&](database::Connection& connection) {
      return connection.execute("UPDATE ai_subtasks SET phase = ? WHERE id = ? AND status = 'processing'", *phase,
                                subtask_id);
    });
    if (!written) {
      logger::debug(log_target, "[Sub:Task {}] Failed to persist phase {}: {}", short_id, *phase, written.error());
    }
  }
}

}  // namespace vexorant::commands::ai_subtitles
