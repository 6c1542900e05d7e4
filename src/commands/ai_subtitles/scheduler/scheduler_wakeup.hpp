// Waking the scheduler when something may have made a pending subtask schedulable: the
// page is told with "ai-subtask:check-next" and a follow-up pool pass starts at once.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view scheduler_check_event = "ai-subtask:check-next";

// Never fails; the payload is passed on as it is.
void emit_scheduler_check(const shell::AppHandle& app, const nlohmann::json& payload);

// One pool pass whose failure is logged; started by the wake-up as a task of its own.
void run_follow_up_pool_check(const shell::AppHandle& app);

}  // namespace vexorant::commands::ai_subtitles
