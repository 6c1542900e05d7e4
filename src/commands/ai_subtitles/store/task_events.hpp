// The row events of the task store: their names and payloads. Each goes to the page only
// after the database has accepted the write it reports. A record in a payload is written
// by its own writer, so the page gets the same bytes as in a reply or a column; the
// payload objects around the records, like the payloads without one, list members by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/task_group.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

inline constexpr std::string_view group_created_event = "ai-subtitles:group-created";
inline constexpr std::string_view subtask_created_event = "ai-subtitles:subtask-created";
inline constexpr std::string_view group_updated_event = "ai-subtitles:group-updated";
inline constexpr std::string_view group_deleted_event = "ai-subtitles:group-deleted";
inline constexpr std::string_view subtask_updated_event = "ai-subtitles:subtask-updated";

// Sends a row event whose payload is JSON text already, as the manager's other events go:
// only with an application handle, and a failed send is ignored.
void emit_row_event(const TaskManager& manager, std::string_view event, std::string payload);

// The payloads that carry a record, as JSON text:
// {group}
std::string group_created_payload(const model::TaskGroup& group);
// {subtask}
std::string subtask_created_payload(const model::SubTask& subtask);
// {output, subtask_id}
std::string subtask_completed_payload(const std::string& subtask_id, const model::SubTaskOutput& output);
// {error, subtask_id}
std::string subtask_failed_payload(const std::string& subtask_id, const model::SubTaskError& error);
// {group_id, status}
nlohmann::json group_updated_payload(const std::string& group_id, model::TaskGroupStatus status);
// {group_id}
nlohmann::json group_deleted_payload(const std::string& group_id);
// {subtask_id, status, phase}; phase null when none was given
nlohmann::json subtask_updated_payload(const std::string& subtask_id, model::SubTaskStatus status,
                                       const std::optional<std::string>& phase);

}  // namespace vexorant::commands::ai_subtitles
