// `get_task_status` and `cancel_task`: answers for a task by id that look nothing up. Task
// groups and subtasks have their own commands; these two only keep the page's older calls
// answered, with a task that is always "running" at 50 per cent.
#pragma once

#include <string>
#include <string_view>

#include "json/api_response.hpp"
#include "model/command_replies.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::system {

// UTC as "2025-03-01T14:05:09.120+00:00": the fraction in 3, 6 or 9 digits, the fewest
// that show the sub-second part exactly, and none when it is zero.
std::string utc_timestamp(runtime::SystemTime time);

// `created_at` and `updated_at` are two readings of the clock, in that order.
json::ApiResponse<model::TaskStatusInfo> get_task_status(std::string_view task_id,
                                                         const runtime::Clock& clock = runtime::system_clock());
json::ApiResponse<json::NoData> cancel_task(std::string_view task_id);

}  // namespace vexorant::commands::system
