// The roll-up statement and its event.
#include "commands/ai_subtitles/store/group_rollup.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/ai_subtitles/store/status_writes.hpp"
#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/ai_subtitles/store/task_events.hpp"
#include "json/io.hpp"
#include "model/task_columns.hpp"
#include "model/task_group.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// The group statuses whose write sets completed_at, as an SQL list ('completed', ...),
// taken from the rule of the plain group status write.
std::string completing_statuses_sql() {
  std::vector<std::string> quoted;
  const auto& names = json::descriptor_of<model::TaskGroupStatus>.names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (sets_group_completed_at(static_cast<model::TaskGroupStatus>(i))) {
      quoted.push_back(fmt::format("'{}'", names[i]));
    }
  }
  return fmt::format("({})", fmt::join(quoted, ", "));
}

// How a roll-up sets completed_at.
enum class CompletedAt {
  // As the plain group status write does: now for an ending status, else kept.
  by_status,
  // Now, whatever the status: the recovery's time on every group it settles.
  always,
};

// ?1 is now, ?2 the group id. The derived table has one row when the group has
// subtasks and none otherwise, so a group without subtasks is not written.
std::string make_rollup_statement(CompletedAt completed_at) {
  const std::string completed_at_value = completed_at == CompletedAt::always
                                             ? std::string("?1")
                                             : fmt::format(
                                                   "COALESCE(CASE WHEN rolled.status IN {} THEN ?1 END, "
                                                   "completed_at)",
                                                   completing_statuses_sql());
  return fmt::format(
      "UPDATE ai_task_groups SET status = rolled.status, updated_at = ?1, completed_at = {} "
      "FROM (SELECT CASE "
      "WHEN SUM(s.status = 'completed') = COUNT(*) THEN 'completed' "
      "WHEN SUM(s.status IN ('failed', 'skipped')) = COUNT(*) THEN 'failed' "
      "WHEN SUM(s.status = 'cancelled') = COUNT(*) THEN 'cancelled' "
      "WHEN SUM(s.status = 'processing') > 0 THEN 'processing' "
      "WHEN SUM(s.status = 'completed') > 0 AND SUM(s.status IN ('failed', 'skipped', 'cancelled')) > 0 "
      "THEN 'partial' "
      "WHEN SUM(s.status = 'cancelled') > 0 THEN 'cancelled' "
      "ELSE 'queued' END AS status "
      "FROM ai_subtasks AS s WHERE s.group_id = ?2 HAVING COUNT(*) > 0) AS rolled "
      "WHERE ai_task_groups.id = ?2 "
      "RETURNING ai_task_groups.status",
      completed_at_value);
}

const std::string& rollup_statement(CompletedAt completed_at) {
  static const std::string by_status = make_rollup_statement(CompletedAt::by_status);
  static const std::string always = make_rollup_statement(CompletedAt::always);
  return completed_at == CompletedAt::always ? always : by_status;
}

// The status written, or none when no row was written.
std::expected<std::optional<std::string>, std::string> write_rolled_up_status(database::Connection& connection,
                                                                              std::int64_t now,
                                                                              const std::string& group_id,
                                                                              CompletedAt completed_at) {
  auto statement = connection.prepare(rollup_statement(completed_at));
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  if (auto bound = statement->bind(now, group_id); !bound) {
    return std::unexpected(std::move(bound.error()));
  }
  auto row = statement->step();
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return std::nullopt;
  }
  auto status = statement->column<std::string>(0);
  if (!status) {
    return std::unexpected(std::move(status.error()));
  }
  // Run to the end so that the write is complete before the statement goes away.
  if (auto done = statement->step(); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::optional<std::string>(std::move(*status));
}

std::expected<void, json::ApiError> roll_up(const TaskManager& manager, const std::string& group_id,
                                            CompletedAt completed_at) {
  auto subtasks = list_group_subtasks(manager, group_id);
  if (!subtasks) {
    return std::unexpected(std::move(subtasks.error()));
  }
  if (subtasks->empty()) {
    return {};
  }

  const std::int64_t now = manager.now();
  auto written = manager.pool.run([&](database::Connection& connection) {
    return write_rolled_up_status(connection, now, group_id, completed_at);
  });
  if (!written) {
    return std::unexpected(task_error("DB_ERROR", "Failed to update task group status: " + written.error()));
  }
  if (!*written) {
    // The group or its subtasks were deleted after the listing: nothing was written.
    return {};
  }
  manager.emit(std::string(group_updated_event),
               group_updated_payload(group_id, model::task_group_status_from_column(**written)));
  return {};
}

}  // namespace

std::expected<void, json::ApiError> refresh_group_status(const TaskManager& manager, const std::string& group_id) {
  return roll_up(manager, group_id, CompletedAt::by_status);
}

std::expected<void, std::string> roll_up_recovered_group(const database::Pool& pool, const runtime::Clock& clock,
                                                         const std::string& group_id) {
  const TaskManager silent{.app = nullptr, .pool = pool, .clock = &clock};
  if (auto rolled = roll_up(silent, group_id, CompletedAt::always); !rolled) {
    return std::unexpected(std::move(rolled.error().message));
  }
  return {};
}

}  // namespace vexorant::commands::ai_subtitles
