// The log targets of the database code. Its own lines go under the database's target;
// the recovery of interrupted tasks writes under the AI subtitle tasks' target (the same
// text as `commands::subtask_run::log_target`, which this module sits below), since its
// lines are about those tasks.
#pragma once

#include <string_view>

namespace vexorant::database {

inline constexpr std::string_view log_target = "vexorant_lib::database";

inline constexpr std::string_view recovery_log_target = "vexorant_lib::commands::ai_subtitles";

}  // namespace vexorant::database
