// The phase worker's loop.
#include "commands/ai_subtitles/store/phase_persistence.hpp"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/stored_write.hpp"
#include "database/busy_error.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::ai_subtitles {

void run_phase_persistence_worker(std::string subtask_id, std::string short_id, subtask_run::PhaseReceiver phases,
                                  database::Pool pool) {
  const std::stop_token run_ended = phases.senders_gone();
  // Set once nothing more of this run may be written or told.
  bool closed = false;
  while (auto report = phases.receive()) {
    if (closed) continue;
    if (report->phase) {
      const std::string& phase = *report->phase;
      auto written = write_until_stored(
          short_id, fmt::format("the phase {}", phase),
          [&]() -> std::expected<std::int64_t, std::string> {
            return pool.run([&](database::Connection& connection) {
              return connection.execute("UPDATE ai_subtasks SET phase = ? WHERE id = ? AND status = 'processing'",
                                        phase, subtask_id);
            });
          },
          run_ended);
      if (!written) {
        logger::debug(log_target, "[Sub:Task {}] Failed to persist phase {}: {}", short_id, phase, written.error());
        // Refused for a hold only once the run has ended or the program ends.
        closed = database::is_busy_error(written.error());
        continue;
      }
      if (*written == 0) {
        closed = true;
        continue;
      }
    }
    if (report->announce) report->announce();
  }
}

}  // namespace vexorant::commands::ai_subtitles
