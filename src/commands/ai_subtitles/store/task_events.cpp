// Payloads of the row events, written by the records' value writers.
#include "commands/ai_subtitles/store/task_events.hpp"

#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {

nlohmann::json group_created_payload(const model::TaskGroup& group) {
  return nlohmann::json{{"group", json::write_value(group)}};
}

nlohmann::json subtask_created_payload(const model::SubTask& subtask) {
  return nlohmann::json{{"subtask", json::write_value(subtask)}};
}

nlohmann::json group_updated_payload(const std::string& group_id, model::TaskGroupStatus status) {
  return nlohmann::json{{"group_id", group_id}, {"status", json::write_value(status)}};
}

nlohmann::json group_deleted_payload(const std::string& group_id) { return nlohmann::json{{"group_id", group_id}}; }

nlohmann::json subtask_updated_payload(const std::string& subtask_id, model::SubTaskStatus status,
                                       const std::optional<std::string>& phase) {
  return nlohmann::json{
      {"subtask_id", subtask_id}, {"status", json::write_value(status)}, {"phase", json::write_value(phase)}};
}

}  // namespace vexorant::commands::ai_subtitles
