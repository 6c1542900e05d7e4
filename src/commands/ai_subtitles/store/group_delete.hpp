// Removing a task group row; its subtasks, glossary terms and speaker profiles go with it
// through the cascading foreign keys.
#pragma once

#include <expected>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"

namespace vexorant::commands::ai_subtitles {

// Deletes the group and then sends "ai-subtitles:group-deleted" {group_id}. An id that
// names no group is still a success. A failed DELETE sends nothing and is "DB_ERROR"
// "Failed to delete task group: ...".
std::expected<void, json::ApiError> delete_task_group(const TaskManager& manager, const std::string& group_id);

}  // namespace vexorant::commands::ai_subtitles
