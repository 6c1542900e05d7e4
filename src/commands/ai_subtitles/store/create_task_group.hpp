// Creating a task group with its subtasks from the page's request: the group row first,
// then one subtask row per entry in list order, each announced to the page once stored.
#pragma once

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "json/api_response.hpp"
#include "model/command_requests.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

using CreateTaskGroupResponse = json::ApiResponse<model::TaskGroupWithSubtasks>;

// The body of the create command: every outcome is an envelope. The group starts
// "queued" and every subtask "pending"; an entry's `depends_on_index` links it only to an
// earlier entry. A request `output_dir` that is not blank once trimmed of white space
// becomes the metadata's output folder.
//
// When a subtask row cannot be written the group is deleted again (its stored subtasks go
// with it), the page gets "ai-subtitles:group-deleted", and the answer is
// "CREATE_SUBTASK_FAILED" with the group id in its details. No transaction spans the
// statements: other readers may see the group before its last subtask.
//
// Texts that are not valid UTF-8 are stored with each invalid sequence replaced by U+FFFD,
// so that every stored row reads back.
CreateTaskGroupResponse create_task_group(const TaskManager& manager, model::CreateTaskGroupRequest request);

// The same through the process's task manager ("DB_ERROR" while the database is not open).
CreateTaskGroupResponse create_task_group(shell::AppHandle app, model::CreateTaskGroupRequest request);

}  // namespace vexorant::commands::ai_subtitles
