// Payloads of the row events: records by their text writers, the rest as JSON values.
#include "commands/ai_subtitles/store/task_events.hpp"

#include <utility>

#include "json/io.hpp"
#include "json/object_text.hpp"

namespace vexorant::commands::ai_subtitles {

// The name is copied into a string of its own and the payload is moved, so the send does not
// depend on the caller's buffers. The cast discards the send's result on purpose.
void emit_row_event(const TaskManager& manager, std::string_view event, std::string payload) {
  if (manager.app) (void)manager.app->emit_text(std::string(event), std::move(payload));
}

std::string group_created_payload(const model::TaskGroup& group) {
  return json::ObjectText().member("group", group).take();
}

std::string subtask_created_payload(const model::SubTask& subtask) {
  return json::ObjectText().member("subtask", subtask).take();
}

// The members are added in name order by hand, "output" before "subtask_id", to agree with the
// payloads built as nlohmann::json, whose default object sorts its keys.
std::string subtask_completed_payload(const std::string& subtask_id, const model::SubTaskOutput& output) {
  return json::ObjectText().member("output", output).member("subtask_id", subtask_id).take();
}

std::string subtask_failed_payload(const std::string& subtask_id, const model::SubTaskError& error) {
  return json::ObjectText().member("error", error).member("subtask_id", subtask_id).take();
}

nlohmann::json group_updated_payload(const std::string& group_id, model::TaskGroupStatus status) {
  return nlohmann::json{{"group_id", group_id}, {"status", json::write_value(status)}};
}

nlohmann::json group_deleted_payload(const std::string& group_id) { return nlohmann::json{{"group_id", group_id}}; }

// The order written here does not reach the page: the object sorts its keys, giving phase, status,
// subtask_id. The phase member is present even when no phase was given.
nlohmann::json subtask_updated_payload(const std::string& subtask_id, model::SubTaskStatus status,
                                       const std::optional<std::string>& phase) {
  return nlohmann::json{
      {"subtask_id", subtask_id}, {"status", json::write_value(status)}, {"phase", json::write_value(phase)}};
}

}  // namespace vexorant::commands::ai_subtitles
