// Status writes of subtasks and groups with their timestamp rules, each followed by its
// event to the page. A write for an id that names no row changes nothing and still
// succeeds (and still sends its event); a failed write sends nothing.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

// Which timestamps a new status sets to now; the others keep what they hold, even a
// value from an earlier run.
bool sets_started_at(model::SubTaskStatus status);
bool sets_subtask_completed_at(model::SubTaskStatus status);
bool sets_group_completed_at(model::TaskGroupStatus status);

// Writes status and phase (NULL without one: the old phase is not kept), then sends
// "ai-subtitles:subtask-updated". "DB_ERROR" "Failed to update subtask status: ..." on failure.
std::expected<void, json::ApiError> update_subtask_status(const TaskManager& manager, const std::string& subtask_id,
                                                          model::SubTaskStatus status,
                                                          const std::optional<std::string>& phase);

// Writes status and updated_at, then sends "ai-subtitles:group-updated".
// "DB_ERROR" "Failed to update task group status: ..." on failure.
std::expected<void, json::ApiError> update_group_status(const TaskManager& manager, const std::string& group_id,
                                                        model::TaskGroupStatus status);

}  // namespace vexorant::commands::ai_subtitles
