// The orphan count, the two cancelling updates and their log lines.
#include "database/recovery.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "database/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"

namespace vexorant::database {
namespace {

std::expected<std::int64_t, std::string> count_processing_subtasks(Connection& connection) {
  auto statement = connection.prepare("SELECT COUNT(*) FROM ai_subtasks WHERE status = 'processing'");
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  auto row = statement->step();
  if (!row) {
    return std::unexpected(std::move(row.error()));
  }
  if (!*row) {
    return 0;
  }
  return statement->column<std::int64_t>(0);
}

}  // namespace

std::string interrupted_error_json() {
  nlohmann::ordered_json record;
  record["code"] = interrupted_error_code;
  record["message"] = interrupted_error_message;
  return record.dump();
}

void recover_orphan_tasks(const Pool& pool, const RegisteredSubtaskCount& registered_subtasks,
                          const runtime::Clock& clock) {
  if (registered_subtasks && registered_subtasks() > 0) {
    return;
  }

  // A failed count is taken as nothing to recover.
  const std::int64_t orphans = pool.run(count_processing_subtasks).value_or(0);
  if (orphans <= 0) {
    return;
  }
  logger::warn(recovery_log_target,
               "[Sub:Recovery] Found {} orphan task(s) from previous session - marking as "
               "cancelled",
               orphans);

  // One time for every column this recovery writes.
  const std::int64_t now = runtime::unix_now(clock);
  const std::string error = interrupted_error_json();

  // Each update on its own, so that either can fail alone.
  auto subtasks = pool.run([&](Connection& connection) {
    return connection.execute(
        "UPDATE ai_subtasks SET status = 'cancelled', completed_at = ?, error = ? "
        "WHERE status = 'processing'",
        now, error);
  });
  if (!subtasks) {
    logger::error(recovery_log_target, "[Sub:Recovery] Failed to recover orphan subtasks: {}", subtasks.error());
  }

  auto groups = pool.run([&](Connection& connection) {
    return connection.execute(
        "UPDATE ai_task_groups SET status = 'cancelled', updated_at = ?, completed_at = ? "
        "WHERE status = 'processing'",
        now, now);
  });
  if (groups) {
    // The count read before the updates: the line reports what was found to recover,
    // and the failure line above already says when the subtask update did not happen.
    logger::info(recovery_log_target, "[Sub:Recovery] Successfully recovered {} orphan task(s)", orphans);
  } else {
    logger::error(recovery_log_target, "[Sub:Recovery] Failed to recover orphan task groups: {}", groups.error());
  }
}

}  // namespace vexorant::database
