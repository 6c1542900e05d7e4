// The orphan count, the cancelling update, the roll-up of the groups and their log lines.
#include "database/recovery.hpp"

#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/busy_retry.hpp"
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

// The groups whose status the recovery must settle: those holding an orphan, and those
// left "processing" by a process that ended before it rolled them up. Read before the
// orphans are cancelled, which hides the first kind.
std::expected<std::vector<std::string>, std::string> groups_to_settle(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT id FROM ai_task_groups WHERE status = 'processing' "
      "OR id IN (SELECT group_id FROM ai_subtasks WHERE status = 'processing') ORDER BY id");
  if (!statement) {
    return std::unexpected(std::move(statement.error()));
  }
  std::vector<std::string> ids;
  for (;;) {
    auto row = statement->step();
    if (!row) {
      return std::unexpected(std::move(row.error()));
    }
    if (!*row) {
      return ids;
    }
    auto id = statement->column<std::string>(0);
    if (!id) {
      return std::unexpected(std::move(id.error()));
    }
    ids.push_back(std::move(*id));
  }
}

// Runs one step of the recovery, waiting while another connection holds the database:
// a killed run is settled as soon as the holder lets go, rather than left "processing"
// for the whole session. `what` names the step in the one line that tells of the wait.
template <class Step>
auto held_step(std::string_view what, const Step& step, const std::stop_token& stop, runtime::Sleeper& sleeper) {
  return retry_while_held(step,
                          {.stop = stop, .sleeper = &sleeper, .on_held = [what](int tried, const std::string& error) {
                             if (tried == 1) {
                               logger::warn(recovery_log_target,
                                            "[Sub:Recovery] Waiting for another connection to let go of the "
                                            "database to {}: {}",
                                            what, error);
                             }
                           }});
}

// Rolls every group up; the first failure's text, when one failed (the others are still
// rolled up).
std::expected<void, std::string> roll_up_groups(const Pool& pool, const runtime::Clock& clock,
                                                const GroupRollUp& roll_up, const std::vector<std::string>& ids,
                                                const std::stop_token& stop, runtime::Sleeper& sleeper) {
  std::expected<void, std::string> outcome;
  for (const std::string& id : ids) {
    auto rolled = held_step(
        "settle a task group", [&] { return roll_up(pool, clock, id); }, stop, sleeper);
    if (!rolled && outcome) {
      outcome = std::unexpected(std::move(rolled.error()));
    }
  }
  return outcome;
}

}  // namespace

std::string interrupted_error_json() {
  nlohmann::ordered_json record;
  record["code"] = interrupted_error_code;
  record["message"] = interrupted_error_message;
  return record.dump();
}

void recover_orphan_tasks(const Pool& pool, const RegisteredSubtaskCount& registered_subtasks,
                          const runtime::Clock& clock, const GroupRollUp& roll_up, const std::stop_token& stop,
                          runtime::Sleeper& sleeper) {
  if (registered_subtasks && registered_subtasks() > 0) {
    return;
  }

  // A failed count is taken as nothing to recover.
  const std::int64_t orphans =
      held_step(
          "count the orphan subtasks", [&] { return pool.run(count_processing_subtasks); }, stop, sleeper)
          .value_or(0);
  using GroupIds = std::expected<std::vector<std::string>, std::string>;
  const GroupIds groups =
      roll_up ? held_step(
                    "list the task groups to settle", [&] { return pool.run(groups_to_settle); }, stop, sleeper)
              : GroupIds();
  if (orphans <= 0) {
    // No orphan, but a group the ended process left "processing" whose subtasks had all
    // ended (or still wait): it reads what its subtasks say.
    if (groups && !groups->empty()) {
      if (auto settled = roll_up_groups(pool, clock, roll_up, *groups, stop, sleeper); !settled) {
        logger::error(recovery_log_target, "[Sub:Recovery] Failed to recover orphan task groups: {}", settled.error());
      }
    }
    return;
  }
  logger::warn(recovery_log_target,
               "[Sub:Recovery] Found {} orphan task(s) from previous session - marking as "
               "cancelled",
               orphans);

  // One time for every column this recovery writes.
  const std::int64_t now = runtime::unix_now(clock);
  const std::string error = interrupted_error_json();

  // The subtasks and each group on their own, so that either can fail alone.
  auto subtasks = held_step(
      "cancel the orphan subtasks",
      [&] {
        return pool.run([&](Connection& connection) {
          return connection.execute(
              "UPDATE ai_subtasks SET status = 'cancelled', completed_at = ?, error = ? "
              "WHERE status = 'processing'",
              now, error);
        });
      },
      stop, sleeper);
  if (!subtasks) {
    logger::error(recovery_log_target, "[Sub:Recovery] Failed to recover orphan subtasks: {}", subtasks.error());
  }

  std::expected<void, std::string> settled = std::unexpected(groups ? std::string() : groups.error());
  if (groups) {
    settled = roll_up_groups(pool, clock, roll_up, *groups, stop, sleeper);
  }
  if (settled) {
    // The count read before the updates: the line reports what was found to recover,
    // and the failure line above already says when the subtask update did not happen.
    logger::info(recovery_log_target, "[Sub:Recovery] Successfully recovered {} orphan task(s)", orphans);
  } else {
    logger::error(recovery_log_target, "[Sub:Recovery] Failed to recover orphan task groups: {}", settled.error());
  }
}

}  // namespace vexorant::database
