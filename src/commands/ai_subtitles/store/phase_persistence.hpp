// The worker that stores a running subtask's current phase as its reporters announce it.
#pragma once

#include <string>

#include "commands/subtask_run/phase_channel.hpp"
#include "database/pool.hpp"

namespace vexorant::commands::ai_subtitles {

// Blocks its thread: writes each received phase, one statement at a time in arrival order,
// and only while the row is "processing", so a late phase never overwrites the phase
// stored with a final status. A failed write is logged and the next phase is still
// written. Ends once every sender is gone and what was queued has been written.
void run_phase_persistence_worker(std::string subtask_id, std::string short_id, subtask_run::PhaseReceiver phases,
                                  database::Pool pool);

}  // namespace vexorant::commands::ai_subtitles
