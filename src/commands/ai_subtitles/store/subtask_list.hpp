// A group's subtasks as records, oldest first.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

// Subtasks created in the same second come in the order the database gives. A group
// that does not exist has none. Fails with "DB_ERROR" "Failed to get subtasks: ..." when
// the query or a row read fails, and with "PARSE_ERROR" "Failed to parse subtask: ..."
// at the first row whose task type names no subtask type.
std::expected<std::vector<model::SubTask>, json::ApiError> list_group_subtasks(const TaskManager& manager,
                                                                               const std::string& group_id);

}  // namespace vexorant::commands::ai_subtitles
