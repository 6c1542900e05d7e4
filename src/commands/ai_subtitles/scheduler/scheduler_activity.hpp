// A count of the scheduler's work in flight: runs started by pool passes and the
// follow-up passes of wake-ups. Work is counted before it is handed to the runtime and
// uncounted when it ends, and every run hands over its follow-up before it ends, so the
// count reaches zero only when the scheduler has truly gone quiet.
#pragma once

#include <chrono>
#include <functional>

namespace vexorant::commands::ai_subtitles {

// Runs `work` on the runtime's workers as counted scheduler work.
void spawn_scheduler_work(std::move_only_function<void()> work);

// Waits until no scheduler work is in flight; false when `limit` passed first.
bool wait_for_scheduler_idle(std::chrono::milliseconds limit);

}  // namespace vexorant::commands::ai_subtitles
