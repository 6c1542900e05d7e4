// Recovery of work that an earlier run left half done: subtasks still marked
// "processing" when that process ended, and their task groups, become "cancelled" with
// the "INTERRUPTED" error record, so that the page shows them as ended and the user can
// retry them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "database/pool.hpp"
#include "runtime/clock.hpp"

namespace vexorant::database {

// How many subtasks this process has registered as running (the cancellation
// registry's size). While any is registered, "processing" rows may be this process's
// own work, and recovery leaves every row alone.
using RegisteredSubtaskCount = std::function<std::size_t()>;

inline constexpr std::string_view interrupted_error_code = "INTERRUPTED";
inline constexpr std::string_view interrupted_error_message = "Task was interrupted when the app closed previously";

// The compact JSON written into the error column of a recovered subtask: exactly the
// members "code" and "message", in this order.
std::string interrupted_error_json();

// Cancels the orphans. Every failure is logged or dropped here; none reaches the caller.
// An empty `registered_subtasks` counts as none registered.
void recover_orphan_tasks(const Pool& pool, const RegisteredSubtaskCount& registered_subtasks,
                          const runtime::Clock& clock);

}  // namespace vexorant::database
