// The page's commands that read and remove task groups. Each answers with the envelope on
// success and fails with the bare message text otherwise; error codes stay in the back end.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "json/api_response.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

template <class Data>
using CommandReply = std::expected<json::ApiResponse<Data>, std::string>;

// Every group with its subtasks, newest group first. One subtask query per group, one
// after another; a group deleted meanwhile is listed without subtasks.
CommandReply<std::vector<model::TaskGroupWithSubtasks>> list_ai_task_groups(const TaskManager& manager);
CommandReply<std::vector<model::TaskGroupWithSubtasks>> list_ai_task_groups(shell::AppHandle app);

// One group with its subtasks; an unknown id fails with "Task group not found: ...".
CommandReply<model::TaskGroupWithSubtasks> get_ai_task_group(const TaskManager& manager, const std::string& group_id);
CommandReply<model::TaskGroupWithSubtasks> get_ai_task_group(shell::AppHandle app, const std::string& group_id);

// Signals the group's running subtasks (without waiting for them), then deletes the group
// with everything that hangs on it and sends "ai-subtitles:group-deleted". An unknown id
// succeeds. Signals are not taken back when the deletion fails.
CommandReply<json::NoData> delete_ai_task_group(const TaskManager& manager, const std::string& group_id);
CommandReply<json::NoData> delete_ai_task_group(shell::AppHandle app, const std::string& group_id);

}  // namespace vexorant::commands::ai_subtitles
