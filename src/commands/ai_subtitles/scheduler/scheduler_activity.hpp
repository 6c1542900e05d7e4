// A count of the scheduler's work in flight: runs started by pool passes and the
// follow-up passes of wake-ups. Work is counted before it is handed to the runtime and
// uncounted when it ends, and every run hands over its follow-up before it ends, so the
// count reaches zero only when the scheduler has truly gone quiet.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

namespace vexorant::commands::ai_subtitles {

// Runs `work` on the runtime's workers as counted scheduler work; the reason when no
// worker could take it (the process's thread limit, the end of the process), and `work`
// then never runs: the caller ends what it was for.
std::expected<void, std::string> spawn_scheduler_work(std::move_only_function<void()> work);

// Waits until no scheduler work is in flight; false when `limit` passed first.
bool wait_for_scheduler_idle(std::chrono::milliseconds limit);

// The end of the process: no pool pass claims anything from now on, every running subtask
// is cancelled, and the call waits (at most `limit`) until the scheduler has gone quiet.
// A cancelled run marks its row interrupted (as the next start-up's recovery would, so
// that it can be retried); a run that was claimed but had not started gives its claim
// back. A run still busy when `limit` passed leaves its row to that recovery: its writes
// that the database still refuses are given up (`give_up_stored_writes`). False when
// `limit` passed first.
bool stop_scheduler_work(std::chrono::milliseconds limit);

// True once `stop_scheduler_work` has begun.
bool scheduler_stopping();

// Requested when `stop_scheduler_work` begins: ends the scheduler's own waits.
std::stop_token scheduler_stop_token();

}  // namespace vexorant::commands::ai_subtitles
