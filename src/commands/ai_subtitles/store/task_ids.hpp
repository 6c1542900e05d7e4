// Ids of task groups and subtasks: random version 4 UUIDs in their 36-character
// lower-case hyphenated form. Log lines carry their short form, `utils::short_id`.
#pragma once

#include <expected>
#include <string>

namespace vexorant::commands::ai_subtitles {

// A new random id, or the random source's failure.
std::expected<std::string, std::string> new_task_id();

}  // namespace vexorant::commands::ai_subtitles
