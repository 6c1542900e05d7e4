// The pool pass: claims pending subtasks, oldest first, whose dependency has completed and
// whose resource lanes are idle, and starts each claimed subtask's run. Passes run one at
// a time under one process-wide lock.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "json/api_response.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// The pass as the page's command runs it: the pass's text in the reply envelope, or the
// failure's message alone.
std::expected<json::ApiResponse<std::string>, std::string> start_ai_scheduler(const shell::AppHandle& app);

// One pass: "Started processing subtasks: <ids>" or "No schedulable pending subtasks", or
// the message of the failure that ended it. Runs already started keep running. A pass
// that ended because another process holds the database is tried again on its own after
// a pause, until the database is free or the scheduler stops, so that queued work does
// not wait for the page's next call; the caller is still told of the refusal.
std::expected<std::string, std::string> check_subtask_pool(const shell::AppHandle& app);

// One selection: at most one subtask claimed.
std::expected<std::optional<model::SubTask>, json::ApiError> select_and_claim_next_subtask(const TaskManager& manager);

// True when this call turned the row from pending to processing.
std::expected<bool, json::ApiError> claim_subtask(const TaskManager& manager, const std::string& subtask_id);

}  // namespace vexorant::commands::ai_subtitles
