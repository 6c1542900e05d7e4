// The row events of the task store: their names and payloads. Each goes to the page only
// after the database has accepted the write it reports. Payloads are JSON values, so
// their objects list members by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view group_created_event = "ai-subtitles:group-created";
inline constexpr std::string_view subtask_created_event = "ai-subtitles:subtask-created";
inline constexpr std::string_view group_updated_event = "ai-subtitles:group-updated";
inline constexpr std::string_view group_deleted_event = "ai-subtitles:group-deleted";
inline constexpr std::string_view subtask_updated_event = "ai-subtitles:subtask-updated";

// {group}
nlohmann::json group_created_payload(const model::TaskGroup& group);
// {subtask}
nlohmann::json subtask_created_payload(const model::SubTask& subtask);
// {group_id, status}
nlohmann::json group_updated_payload(const std::string& group_id, model::TaskGroupStatus status);
// {group_id}
nlohmann::json group_deleted_payload(const std::string& group_id);
// {subtask_id, status, phase}; phase null when none was given
nlohmann::json subtask_updated_payload(const std::string& subtask_id, model::SubTaskStatus status,
                                       const std::optional<std::string>& phase);

}  // namespace vexorant::commands::ai_subtitles
