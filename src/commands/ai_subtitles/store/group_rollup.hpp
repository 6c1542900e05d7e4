// The group roll-up: a group's status derived from the statuses of its subtasks.
#pragma once

#include <expected>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"

namespace vexorant::commands::ai_subtitles {

// Derives the group's status from its subtasks and writes it with the timestamps of a
// group status write, then sends "ai-subtitles:group-updated" (also when the status did
// not change). The first rule that holds decides:
//   1. every subtask completed                                   -> completed
//   2. every subtask failed or skipped                           -> failed
//   3. every subtask cancelled                                   -> cancelled
//   4. at least one processing                                   -> processing
//   5. one completed and one failed, skipped or cancelled        -> partial
//   6. at least one cancelled                                    -> cancelled
//   7. otherwise                                                 -> queued
// A status text that names no status counts as pending. A group without subtasks is
// left as it is, and nothing is sent.
//
// The subtasks are read first, so that a row whose task type names no subtask type fails
// the refresh ("PARSE_ERROR") without touching the group. The status itself is derived
// and written by one statement, from the rows as they are at the moment of writing:
// when two refreshes of one group overlap, the later write never rests on an older
// reading, so a group whose subtasks have all finished cannot stay "processing".
std::expected<void, json::ApiError> refresh_group_status(const TaskManager& manager, const std::string& group_id);

// The same roll-up without an event, for the start-up's recovery (which tells the page
// nothing: the page reads the statuses when it next lists the groups). The recovery ends
// what it settles, so both updated_at and completed_at take its time whatever status the
// roll-up gives. Its shape is the recovery's `database::GroupRollUp`.
std::expected<void, std::string> roll_up_recovered_group(const database::Pool& pool, const runtime::Clock& clock,
                                                         const std::string& group_id);

}  // namespace vexorant::commands::ai_subtitles
