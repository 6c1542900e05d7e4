// The log target of the task store, the scheduler, the pipeline and the translation
// subtasks: the run context's own, so that a subtask's lines share one target.
#pragma once

#include <string_view>

#include "commands/subtask_run/log_target.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view log_target = subtask_run::log_target;

}  // namespace vexorant::commands::ai_subtitles
