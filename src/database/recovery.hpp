// Recovery of work that an earlier run left half done: subtasks still marked
// "processing" when that process ended become "cancelled" with the "INTERRUPTED" error
// record, so that the page shows them as ended and the user can retry them; then every
// group that held one, or still reads "processing", is rolled up from its subtasks. A
// plain "cancelled" for those groups would be wrong whenever the process ended between a
// subtask's end and its group's refresh: a group whose subtasks all completed would read
// "cancelled" (or "processing" for ever, when nothing else was running), and a chain whose
// first step completed would read "cancelled" where it is "partial". Each group settled so
// takes the recovery's time as both updated_at and completed_at, as a plain cancel of it
// would.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <stop_token>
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

// Writes one group's status as its subtasks roll it up, sending no event (the task store's
// roll-up, which lives above this module); the error text when it could not.
using GroupRollUp = std::function<std::expected<void, std::string>(const Pool& pool, const runtime::Clock& clock,
                                                                   const std::string& group_id)>;

// Cancels the orphans and rolls their groups up. Every failure is logged or dropped here;
// none reaches the caller. An empty `registered_subtasks` counts as none registered; an
// empty `roll_up` leaves every group as it is.
//
// Each read and write (the count, the group list, the subtask update, each group's
// roll-up) waits while another connection holds the database, pausing on `sleeper`
// between tries, until `stop` (the end of the program) gives the waiting up; every other
// failure takes its step's failure handling at once.
void recover_orphan_tasks(const Pool& pool, const RegisteredSubtaskCount& registered_subtasks,
                          const runtime::Clock& clock, const GroupRollUp& roll_up, const std::stop_token& stop = {},
                          runtime::Sleeper& sleeper = runtime::real_sleeper());

}  // namespace vexorant::database
