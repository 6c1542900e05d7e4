// The worker that stores a running subtask's current phase as its reporters announce it,
// and tells the page of each report once the row holds its phase.
#pragma once

#include <string>

#include "commands/subtask_run/phase_channel.hpp"
#include "database/pool.hpp"

namespace vexorant::commands::ai_subtitles {

// Blocks its thread: writes each received phase, one statement at a time in arrival order,
// and only while the row is "processing", so a late phase never overwrites the phase
// stored with a final status. A report is told only after its phase was stored (one
// without a phase of its own, after those before it). A write that another process's hold
// on the database refuses is tried again while the run goes on; once the run has ended it
// is given up with what is still queued, rather than keeping the run's end waiting, and
// none of it is told. Another failed write is logged, its report is not told, and the
// next phase is still written. A row found no longer "processing" has left the run's
// hands: nothing more is written or told. Ends once every sender is gone and what was
// queued has been handled.
void run_phase_persistence_worker(std::string subtask_id, std::string short_id, subtask_run::PhaseReceiver phases,
                                  database::Pool pool);

}  // namespace vexorant::commands::ai_subtitles
