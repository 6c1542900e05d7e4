// The log target of the AI subtitle tasks. The run context, the cancellation registry and
// every task folder above them (store, scheduler, pipeline, translation) write under this
// one target, so that all the lines of one subtask are found together.
#pragma once

#include <string_view>

namespace vexorant::commands::subtask_run {

inline constexpr std::string_view log_target = "vexorant_lib::commands::ai_subtitles";

}  // namespace vexorant::commands::subtask_run
