// Every selection reads the processing and pending lists afresh, so each claim sees the
// claims before it; the conditional claim settles races with the commands and the runs
// that write the same rows.
#include "commands/ai_subtitles/scheduler/pool_pass.hpp"

#include <atomic>
#include <mutex>

#include "commands/ai_subtitles/scheduler/resource_lanes.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_wakeup.hpp"
#include "commands/ai_subtitles/scheduler/subtask_execution.hpp"
#include "commands/ai_subtitles/scheduler/subtask_outcomes.hpp"
#include "commands/ai_subtitles/scheduler/subtask_type_names.hpp"
#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/status_writes.hpp"
#include "commands/ai_subtitles/store/stored_write.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "database/busy_retry.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/never_destroyed.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

std::mutex& pool_pass_lock() {
  // Detached passes may still end while the process shuts down.
  static runtime::NeverDestroyed<std::mutex> lock;
  return *lock;
}

std::expected<std::vector<model::SubTask>, json::ApiError> read_subtasks(const TaskManager& manager,
                                                                         std::string_view sql,
                                                                         std::string_view read_error,
                                                                         std::string_view parse_error) {
  auto rows = query_subtask_rows(manager.pool, sql);
  if (!rows) return std::unexpected(task_error("DB_ERROR", std::string(read_error) + rows.error()));
  std::vector<model::SubTask> subtasks;
  for (SubTaskRow& row : *rows) {
    auto subtask = sub_task_from_row(std::move(row));
    if (!subtask) return std::unexpected(task_error("PARSE_ERROR", std::string(parse_error) + subtask.error()));
    subtasks.push_back(std::move(*subtask));
  }
  return subtasks;
}

enum class DependencyVerdict { ready, wait, skipped };

std::expected<DependencyVerdict, json::ApiError> settle_dependency(const TaskManager& manager,
                                                                   const model::SubTask& candidate) {
  if (!candidate.depends_on) return DependencyVerdict::ready;
  auto status = read_subtask_status(manager.pool, *candidate.depends_on);
  if (!status) return std::unexpected(task_error("DB_ERROR", "Failed to check dependency: " + status.error()));
  if (!*status) return DependencyVerdict::wait;
  if (**status == "completed") return DependencyVerdict::ready;
  if (**status == "failed" || **status == "skipped") {
    if (auto written = update_subtask_status(manager, candidate.id, model::SubTaskStatus::skipped, std::nullopt);
        !written) {
      return std::unexpected(written.error());
    }
    // Rolled up at once: the skip may be the last word of its group, which otherwise
    // would keep reading "queued" with nothing left to run.
    if (auto refreshed = refresh_group_status(manager, candidate.group_id); !refreshed) {
      return std::unexpected(refreshed.error());
    }
    return DependencyVerdict::skipped;
  }
  return DependencyVerdict::wait;
}

// Set while a pass waits to be tried again; one such pass is enough.
std::atomic<bool>& pass_waits_for_the_database() {
  static std::atomic<bool> waiting{false};
  return waiting;
}

// A pass refused because another process holds the database (its claim, most often):
// the queued work must not stay idle until the page happens to call again, so the pass
// is tried again after a pause, and again after each refusal, until the database is
// free or the scheduler stops. Each try waits out the database's busy time itself.
void pass_again_when_free(const shell::AppHandle& app, const std::string& refusal) {
  if (pass_waits_for_the_database().exchange(true)) return;
  logger::debug(log_target,
                "[Sub:Pool] Checking for pending tasks again while another connection holds the database: {}", refusal);
  // A retry that no thread can take is tried by the next pass instead.
  (void)spawn_scheduler_work([app] {
    const bool paused = runtime::real_sleeper().sleep_for(database::held_retry_pause, scheduler_stop_token());
    pass_waits_for_the_database().store(false);
    if (!paused) return;
    run_follow_up_pool_check(app);
  });
}

std::expected<std::string, std::string> run_pass(const shell::AppHandle& app) {
  // The process is ending: what is pending stays pending for the next start.
  if (scheduler_stopping()) return std::string("No schedulable pending subtasks");
  auto manager = get_task_manager(app);
  if (!manager) return std::unexpected(manager.error().message);
  // A failure told but not stored would hold its lanes.
  store_unstored_failures(*manager);

  std::vector<std::string> started;
  while (true) {
    auto next = select_and_claim_next_subtask(*manager);
    if (!next) return std::unexpected(next.error().message);
    if (!*next) break;
    model::SubTask subtask = std::move(**next);
    const std::string_view type = subtask_type_log_name(subtask.task_type);
    const std::string short_id(utils::short_id(subtask.id));
    logger::info(log_target, "[Sub:Pool] Starting {} task | Subtask: {}", type, short_id);
    logger::info(log_target, "[Sub:Pool] Dispatching {} subtask {} on resource lane(s): {}", type, short_id,
                 join_lane_names(resource_lanes_for(subtask)));
    if (auto group = update_group_status(*manager, subtask.group_id, model::TaskGroupStatus::processing); !group) {
      // The claimed row goes back to pending, so that it neither holds its lanes nor
      // waits for the next start-up's recovery; a hold that refused the group write is
      // waited out for it too.
      (void)write_until_stored(
          short_id, "the released claim",
          [&] {
            return manager->pool.run([&](database::Connection& c) {
              return c.execute("UPDATE ai_subtasks SET status = 'pending' WHERE id = ? AND status = 'processing'",
                               subtask.id);
            });
          },
          scheduler_stop_token());
      return std::unexpected(group.error().message);
    }
    // A run no thread can take fails at once: its claimed row must not stay "processing"
    // with nobody running it.
    const model::SubTask claimed = subtask;
    if (auto taken = spawn_scheduler_work([app, subtask = std::move(subtask)] { run_claimed_subtask(app, subtask); });
        !taken) {
      logger::error(log_target, "[Sub:Task {}] ✗ The run could not be started | Error: {}", short_id, taken.error());
      fail_subtask(app, claimed, taken.error());
      continue;
    }
    started.push_back(claimed.id);
  }

  if (started.empty()) {
    logger::debug(log_target, "[Sub:Pool] No schedulable pending tasks");
    return std::string("No schedulable pending subtasks");
  }
  std::string ids;
  for (const std::string& id : started) {
    if (!ids.empty()) ids += ',';
    ids += id;
  }
  return "Started processing subtasks: " + ids;
}

}  // namespace

std::expected<bool, json::ApiError> claim_subtask(const TaskManager& manager, const std::string& subtask_id) {
  const std::int64_t now = manager.now();
  auto changed = manager.pool.run([&](database::Connection& c) {
    return c.execute("UPDATE ai_subtasks SET status = 'processing', started_at = ? WHERE id = ? AND status = 'pending'",
                     now, subtask_id);
  });
  if (!changed) return std::unexpected(task_error("DB_ERROR", "Failed to claim subtask: " + changed.error()));
  return *changed > 0;
}

std::expected<std::optional<model::SubTask>, json::ApiError> select_and_claim_next_subtask(const TaskManager& manager) {
  auto processing = read_subtasks(manager, "SELECT * FROM ai_subtasks WHERE status = 'processing'",
                                  "Failed to get processing subtasks: ", "Failed to parse processing subtask: ");
  if (!processing) return std::unexpected(processing.error());
  LaneCounts busy;
  for (const model::SubTask& running : *processing) {
    for (ResourceLane lane : resource_lanes_for(running)) ++busy[lane];
  }

  auto pending = query_subtask_rows(manager.pool,
                                    "SELECT s.* FROM ai_subtasks s INNER JOIN ai_task_groups g ON s.group_id = g.id "
                                    "WHERE s.status = 'pending' ORDER BY s.created_at ASC");
  if (!pending) return std::unexpected(task_error("DB_ERROR", "Failed to get pending subtasks: " + pending.error()));

  for (SubTaskRow& row : *pending) {
    auto candidate = sub_task_from_row(std::move(row));
    if (!candidate) return std::unexpected(task_error("PARSE_ERROR", "Failed to parse subtask: " + candidate.error()));

    auto dependency = settle_dependency(manager, *candidate);
    if (!dependency) return std::unexpected(dependency.error());
    if (*dependency != DependencyVerdict::ready) continue;

    auto cooled = skip_if_gemini_cooldown(manager, *candidate);
    if (!cooled) return std::unexpected(cooled.error());
    if (*cooled) continue;

    const LaneList lanes = resource_lanes_for(*candidate);
    const std::string_view type = subtask_type_log_name(candidate->task_type);
    if (!lanes_are_free(lanes, busy)) {
      logger::debug(log_target, "[Sub:Pool] Pending {} subtask {} waits for resource lane(s): {}", type,
                    utils::short_id(candidate->id), join_lane_names(lanes));
      continue;
    }
    auto claimed = claim_subtask(manager, candidate->id);
    if (!claimed) return std::unexpected(claimed.error());
    if (!*claimed) continue;
    logger::info(log_target, "[Sub:Pool] Claimed {} subtask {} on resource lane(s): {}", type,
                 utils::short_id(candidate->id), join_lane_names(lanes));
    return std::optional<model::SubTask>(std::move(*candidate));
  }
  return std::optional<model::SubTask>();
}

std::expected<std::string, std::string> check_subtask_pool(const shell::AppHandle& app) {
  logger::debug(log_target, "[Sub:Pool] Checking for pending tasks");
  std::expected<std::string, std::string> pass;
  {
    std::lock_guard held(pool_pass_lock());
    pass = run_pass(app);
  }
  // Tried again once the pass lock is free, so that the waiting pass never holds it.
  if (!pass && database::is_busy_error(pass.error())) pass_again_when_free(app, pass.error());
  return pass;
}

std::expected<json::ApiResponse<std::string>, std::string> start_ai_scheduler(const shell::AppHandle& app) {
  auto pass = check_subtask_pool(app);
  if (!pass) return std::unexpected(std::move(pass.error()));
  return json::ApiResponse<std::string>::ok(std::move(*pass));
}

}  // namespace vexorant::commands::ai_subtitles
