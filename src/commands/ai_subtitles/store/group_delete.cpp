// The group DELETE and its event.
#include "commands/ai_subtitles/store/group_delete.hpp"

#include "commands/ai_subtitles/store/task_events.hpp"

namespace vexorant::commands::ai_subtitles {

std::expected<void, json::ApiError> delete_task_group(const TaskManager& manager, const std::string& group_id) {
  // Only a failing statement is checked, not the number of rows removed, so deleting the same id
  // twice succeeds and sends the event both times.
  auto deleted = manager.pool.run([&](database::Connection& connection) {
    return connection.execute("DELETE FROM ai_task_groups WHERE id = ?", group_id);
  });
  if (!deleted) {
    return std::unexpected(task_error("DB_ERROR", "Failed to delete task group: " + deleted.error()));
  }
  // Sent after the DELETE succeeded, so the page does not drop a group that is still stored.
  manager.emit(std::string(group_deleted_event), group_deleted_payload(group_id));
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
