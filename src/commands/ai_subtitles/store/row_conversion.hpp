// Task rows into the records that commands return and events carry. The conversion is
// lenient: an unknown status or source type takes its first value, and a nested record
// that is NULL or does not read is absent, silently. Only an unknown subtask type makes a
// row unconvertible.
#pragma once

#include <expected>
#include <string>

#include "commands/ai_subtitles/store/task_rows.hpp"
#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

model::TaskGroup task_group_from_row(TaskGroupRow row);

// The JSON reader's error when `task_type` names no subtask type.
std::expected<model::SubTask, std::string> sub_task_from_row(SubTaskRow row);

}  // namespace vexorant::commands::ai_subtitles
