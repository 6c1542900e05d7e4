// Ids of task groups and subtasks: random version 4 UUIDs in their 36-character
// lower-case hyphenated form, and the short form that log lines carry.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vexorant::commands::ai_subtitles {

// A new random id, or the random source's failure.
std::expected<std::string, std::string> new_task_id();

// The first 8 characters of an id (the whole id when it is shorter).
std::string_view short_id(std::string_view id);

}  // namespace vexorant::commands::ai_subtitles
