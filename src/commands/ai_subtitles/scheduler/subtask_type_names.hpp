// How subtask types are named in log lines ("TranscribeWithRefine"), in the started event
// ("transcribewithrefine") and towards the Gemini cooldown ("translate").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {

std::string_view subtask_type_log_name(model::SubTaskType type);
// The log name in lower case.
std::string subtask_type_event_name(model::SubTaskType type);
// The label for the three Gemini-driven types the cooldown skips; none for the others.
std::optional<std::string_view> gemini_cooldown_label(model::SubTaskType type);

}  // namespace vexorant::commands::ai_subtitles
