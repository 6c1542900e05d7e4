// The page's commands that act on work already queued: retry one subtask, cancel a group.
// Both answer a success with the reply envelope and a failure with its message alone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/api_response.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// The code of the envelope that refuses a retry of a subtask that is processing.
inline constexpr std::string_view subtask_processing_code = "SUBTASK_PROCESSING";

// Back to pending with error and output cleared; the group rolled up; the scheduler woken.
// A subtask that is processing is not touched: the answer is an envelope with `success`
// false and the error "SUBTASK_PROCESSING", and nothing is written or sent.
std::expected<json::ApiResponse<model::SubTask>, std::string> retry_ai_subtask(const shell::AppHandle& app,
                                                                               const std::string& subtask_id);

// Signals the group's running executions, writes its pending and processing subtasks as
// cancelled, marks the group cancelled and wakes the scheduler.
std::expected<json::ApiResponse<>, std::string> cancel_ai_task_group(const shell::AppHandle& app,
                                                                     const std::string& group_id);

}  // namespace vexorant::commands::ai_subtitles
