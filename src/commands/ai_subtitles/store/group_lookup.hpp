// Reading one task group by id, and all groups newest first.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

// The text after "Task group not found: " when no row has the id.
inline constexpr std::string_view no_row_text = "no rows returned by a query that expected to return at least one row";

// The group under exactly this id. No row is "NOT_FOUND" "Task group not found: ...".
// A failed query or an unreadable row is "DB_ERROR" "Failed to get task group: ...", so
// that callers never take a broken database for a missing group.
std::expected<model::TaskGroup, json::ApiError> get_task_group(const TaskManager& manager, const std::string& group_id);

// Every group, newest creation second first and, within one second, the last inserted
// first. A failure is "DB_ERROR" "Failed to list task groups: ...".
std::expected<std::vector<model::TaskGroup>, json::ApiError> list_task_groups(const TaskManager& manager);

}  // namespace vexorant::commands::ai_subtitles
