// The two status UPDATEs. A timestamp parameter is now or NULL; COALESCE keeps the
// column when NULL is given.
#include "commands/ai_subtitles/store/status_writes.hpp"

#include <cstdint>

#include "commands/ai_subtitles/store/task_events.hpp"
#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// An empty optional is bound as NULL, which makes COALESCE fall back to the column's present
// value.
std::optional<std::int64_t> now_if(bool applies, std::int64_t now) {
  return applies ? std::optional<std::int64_t>(now) : std::nullopt;
}

}  // namespace

// A subtask that is run again gets a new start time, as each write of "processing" replaces the
// old one.
bool sets_started_at(model::SubTaskStatus status) { return status == model::SubTaskStatus::processing; }

bool sets_subtask_completed_at(model::SubTaskStatus status) {
  using enum model::SubTaskStatus;
  // A cancelled subtask is not in the list, so its completed_at keeps what it held, which may be
  // NULL.
  return status == completed || status == failed || status == skipped;
}

bool sets_group_completed_at(model::TaskGroupStatus status) {
  using enum model::TaskGroupStatus;
  // Partial counts as an end for a group; cancelled does not, the same as for subtasks.
  return status == completed || status == partial || status == failed;
}

std::expected<void, json::ApiError> update_subtask_status(const TaskManager& manager, const std::string& subtask_id,
                                                          model::SubTaskStatus status,
                                                          const std::optional<std::string>& phase) {
  const std::int64_t now = manager.now();
  // For example, "processing" at 5000 binds 5000 and NULL, then "completed" at 9000 binds NULL and
  // 9000, leaving started_at 5000 and completed_at 9000. The phase has no COALESCE, so an absent
  // one clears the column.
  auto written = manager.pool.run([&](database::Connection& connection) {
    return connection.execute(
        "UPDATE ai_subtasks SET status = ?, phase = ?, started_at = COALESCE(?, started_at), "
        "completed_at = COALESCE(?, completed_at) WHERE id = ?",
        json::enum_name(status), phase, now_if(sets_started_at(status), now),
        now_if(sets_subtask_completed_at(status), now), subtask_id);
  });
  if (!written) {
    return std::unexpected(task_error("DB_ERROR", "Failed to update subtask status: " + written.error()));
  }
  // Sent only after the write has succeeded, so a page that reads the row on this event does not
  // find the status from before it.
  manager.emit(std::string(subtask_updated_event), subtask_updated_payload(subtask_id, status, phase));
  return {};
}

std::expected<void, json::ApiError> update_group_status(const TaskManager& manager, const std::string& group_id,
                                                        model::TaskGroupStatus status) {
  // Read once, so that updated_at and completed_at are equal when a write sets both. A group put
  // back to "processing" gets a new updated_at but keeps its old completed_at.
  const std::int64_t now = manager.now();
  auto written = manager.pool.run([&](database::Connection& connection) {
    return connection.execute(
        "UPDATE ai_task_groups SET status = ?, updated_at = ?, completed_at = COALESCE(?, completed_at) "
        "WHERE id = ?",
        json::enum_name(status), now, now_if(sets_group_completed_at(status), now), group_id);
  });
  if (!written) {
    return std::unexpected(task_error("DB_ERROR", "Failed to update task group status: " + written.error()));
  }
  manager.emit(std::string(group_updated_event), group_updated_payload(group_id, status));
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
