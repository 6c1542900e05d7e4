// A failing step ends a command at once and rolls nothing back; the cancel signals go out
// before any database access, so running work is told to stop even then.
#include "commands/ai_subtitles/scheduler/retry_cancel_commands.hpp"

#include "commands/ai_subtitles/scheduler/scheduler_wakeup.hpp"
#include "commands/ai_subtitles/scheduler/subtask_outcomes.hpp"
#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/status_writes.hpp"
#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "commands/ai_subtitles/store/task_events.hpp"
#include "commands/ai_subtitles/store/task_manager.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "logger/log.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

constexpr std::string_view kCancelledError = R"({"code":"CANCELLED","message":"Task was cancelled by user"})";

// Back to "pending" with no phase, unless the subtask is processing: a retry must never
// reset the row of a running execution, which would then be claimed and run a second
// time beside it. The status test and the write are one statement, so that a pool pass
// that claims the subtask meanwhile wins. The number of rows written.
std::expected<std::int64_t, std::string> reset_unless_processing(const TaskManager& manager,
                                                                 const std::string& subtask_id) {
  return manager.pool.run([&](database::Connection& c) {
    return c.execute("UPDATE ai_subtasks SET status = 'pending', phase = NULL WHERE id = ? AND status <> 'processing'",
                     subtask_id);
  });
}

}  // namespace

std::expected<json::ApiResponse<model::SubTask>, std::string> retry_ai_subtask(const shell::AppHandle& app,
                                                                               const std::string& subtask_id) {
  auto manager = get_task_manager(app);
  if (!manager) return std::unexpected(manager.error().message);
  // A failure told but not stored reads "processing" and would be refused as running.
  store_unstored_failures(*manager);
  auto reset = reset_unless_processing(*manager, subtask_id);
  if (!reset) return std::unexpected("Failed to update subtask status: " + reset.error());
  if (*reset == 0) {
    auto existing = read_subtask_row_by_id(manager->pool, subtask_id);
    if (existing && *existing) {
      return json::ApiResponse<model::SubTask>::failure(
          std::string(subtask_processing_code),
          "The subtask is still processing; cancel it or wait for it to end before retrying");
    }
  }
  manager->emit(std::string(subtask_updated_event),
                subtask_updated_payload(subtask_id, model::SubTaskStatus::pending, std::nullopt));
  auto cleared = manager->pool.run([&](database::Connection& c) {
    return c.execute("UPDATE ai_subtasks SET error = NULL, output = NULL WHERE id = ?", subtask_id);
  });
  if (!cleared) return std::unexpected("Failed to reset subtask: " + cleared.error());
  auto row = read_subtask_row_by_id(manager->pool, subtask_id);
  if (!row) return std::unexpected("Subtask not found: " + row.error());
  if (!*row) return std::unexpected(std::string("Subtask not found: no rows returned"));
  auto subtask = sub_task_from_row(std::move(**row));
  if (!subtask) return std::unexpected("Failed to parse subtask: " + subtask.error());
  if (auto refreshed = refresh_group_status(*manager, subtask->group_id); !refreshed) {
    return std::unexpected(refreshed.error().message);
  }
  emit_scheduler_check(app, nlohmann::json{{"reason", "subtask_retry"}, {"subtask_id", subtask_id}});
  return json::ApiResponse<model::SubTask>::ok(std::move(*subtask));
}

std::expected<json::ApiResponse<>, std::string> cancel_ai_task_group(const shell::AppHandle& app,
                                                                     const std::string& group_id) {
  logger::info(log_target, "[Sub:Cancel] Cancelling task group {}", utils::short_id(group_id));
  subtask_run::CancellationRegistry& registry = subtask_run::CancellationRegistry::global();
  const std::size_t signals = registry.cancel_group_subtasks(group_id);

  auto manager = get_task_manager(app);
  if (!manager) return std::unexpected(manager.error().message);
  // A failure told but not stored keeps the failure the page was told of.
  store_unstored_failures(*manager);
  auto subtasks = list_group_subtasks(*manager, group_id);
  if (!subtasks) return std::unexpected(subtasks.error().message);
  const std::int64_t now = manager->now();

  std::size_t stopped = 0;
  for (const model::SubTask& subtask : *subtasks) {
    if (subtask.status != model::SubTaskStatus::pending && subtask.status != model::SubTaskStatus::processing) {
      continue;
    }
    if (auto written = update_subtask_status(*manager, subtask.id, model::SubTaskStatus::cancelled,
                                             std::string("cancelled_by_user"));
        !written) {
      return std::unexpected(written.error().message);
    }
    auto recorded = manager->pool.run([&](database::Connection& c) {
      return c.execute("UPDATE ai_subtasks SET error = ?, completed_at = ? WHERE id = ?", kCancelledError, now,
                       subtask.id);
    });
    if (!recorded) return std::unexpected("Failed to update subtask error: " + recorded.error());
    // A running execution keeps its registry entry until it has ended: a retry of the
    // subtask must not start a second run beside it, and a later cancel must still reach it.
    ++stopped;
  }
  if (auto group = update_group_status(*manager, group_id, model::TaskGroupStatus::cancelled); !group) {
    return std::unexpected(group.error().message);
  }
  logger::info(log_target, "[Sub:Cancel] Task group {} cancelled | {} subtask(s) stopped, {} signal(s) sent",
               utils::short_id(group_id), stopped, signals);
  manager->emit(std::string(group_updated_event), group_updated_payload(group_id, model::TaskGroupStatus::cancelled));
  emit_scheduler_check(app, nlohmann::json{{"group_id", group_id}, {"reason", "group_cancelled"}});
  return json::ApiResponse<>::ok();
}

}  // namespace vexorant::commands::ai_subtitles
