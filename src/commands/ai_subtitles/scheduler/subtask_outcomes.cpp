// Each write has a fallback straight on the pool, so that a run whose manager cannot be
// built still leaves its row failed instead of processing.
#include "commands/ai_subtitles/scheduler/subtask_outcomes.hpp"

#include <filesystem>
#include <map>
#include <mutex>

#include "commands/ai_subtitles/scheduler/subtask_type_names.hpp"
#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/stored_write.hpp"
#include "commands/ai_subtitles/store/subtask_error.hpp"
#include "commands/ai_subtitles/store/task_events.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "database/busy_error.hpp"
#include "database/database_state.hpp"
#include "database/recovery.hpp"
#include "json/io.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"
#include "runtime/never_destroyed.hpp"
#include "utils/short_id.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

constexpr std::string_view kSkipDependants =
    "UPDATE ai_subtasks SET status = 'skipped' WHERE depends_on = ? AND status = 'pending'";

std::expected<std::int64_t, std::string> skip_pending_dependants(const database::Pool& pool,
                                                                 const std::string& subtask_id) {
  return pool.run([&](database::Connection& c) { return c.execute(kSkipDependants, subtask_id); });
}

struct UnstoredFailure {
  // The database the row is in: one program opens one, but a subtask id says nothing of
  // which.
  std::filesystem::path database;
  std::string group_id;
  model::SubTaskError error;
};

// By subtask id. Never destroyed: a run may end while the process's statics go.
struct UnstoredFailures {
  std::mutex mutex;
  std::map<std::string, UnstoredFailure> failures;
};

UnstoredFailures& unstored_failures() {
  static runtime::NeverDestroyed<UnstoredFailures> state;
  return *state;
}

void remember_unstored_failure(const model::SubTask& subtask, const model::SubTaskError& error) {
  auto pool = database::get_db_pool();
  // Without a database there is no row to end.
  if (!pool) return;
  UnstoredFailures& state = unstored_failures();
  const std::scoped_lock lock(state.mutex);
  state.failures.insert_or_assign(subtask.id, UnstoredFailure{pool->file(), subtask.group_id, error});
}

void forget_unstored_failure(const std::string& subtask_id) {
  UnstoredFailures& state = unstored_failures();
  const std::scoped_lock lock(state.mutex);
  state.failures.erase(subtask_id);
}

}  // namespace

std::expected<void, json::ApiError> mark_subtask_failed(const TaskManager& manager, const std::string& subtask_id,
                                                        const model::SubTaskError& error) {
  const std::int64_t now = manager.now();
  const std::string text = json::write_text(error);
  auto written = manager.pool.run([&](database::Connection& c) {
    return c.execute("UPDATE ai_subtasks SET status = 'failed', error = ?, completed_at = ? WHERE id = ?", text, now,
                     subtask_id);
  });
  if (!written) return std::unexpected(task_error("DB_ERROR", "Failed to fail subtask: " + written.error()));
  emit_row_event(manager, subtask_failed_row_event, subtask_failed_payload(subtask_id, error));
  return {};
}

std::expected<void, json::ApiError> skip_subtask(const TaskManager& manager, const std::string& subtask_id,
                                                 const std::optional<model::SubTaskError>& error) {
  const std::int64_t now = manager.now();
  const std::optional<std::string> text = error ? std::optional(json::write_text(*error)) : std::nullopt;
  auto written = manager.pool.run([&](database::Connection& c) {
    return c.execute(
        "UPDATE ai_subtasks SET status = 'skipped', error = COALESCE(?, error), completed_at = ?, phase = NULL "
        "WHERE id = ?",
        text, now, subtask_id);
  });
  if (!written) return std::unexpected(task_error("DB_ERROR", "Failed to skip subtask: " + written.error()));
  manager.emit(std::string(subtask_updated_event),
               subtask_updated_payload(subtask_id, model::SubTaskStatus::skipped, std::nullopt));
  return {};
}

std::expected<bool, json::ApiError> skip_if_gemini_cooldown(const TaskManager& manager, const model::SubTask& subtask) {
  const auto label = gemini_cooldown_label(subtask.task_type);
  if (!label) return false;
  auto cooldown = gemini_circuit_breaker::gemini_cooldown_skip_message(*label);
  if (!cooldown) return false;
  model::SubTaskError error = subtask_error_from_message(*cooldown);
  logger::warn(log_target, "[Sub:Pool] Skipping pending {} subtask {} because Gemini cooldown is active",
               subtask_type_log_name(subtask.task_type), subtask.id);
  if (auto skipped = skip_subtask(manager, subtask.id, error); !skipped) return std::unexpected(skipped.error());
  if (auto refreshed = refresh_group_status(manager, subtask.group_id); !refreshed) {
    return std::unexpected(refreshed.error());
  }
  return true;
}

void interrupt_subtask(const shell::AppHandle& app, const model::SubTask& subtask) {
  const std::string short_id(utils::short_id(subtask.id));
  auto manager = get_task_manager(app);
  if (!manager) {
    logger::warn(log_target, "[Sub:Task {}] Failed to initialize manager while marking interrupted: {}", short_id,
                 manager.error().message);
    return;
  }
  const std::int64_t now = manager->now();
  const std::string error = database::interrupted_error_json();
  auto stored = write_until_stored(short_id, "the interrupted status", [&] {
    return manager->pool.run([&](database::Connection& c) {
      return c.execute(
          "UPDATE ai_subtasks SET status = 'cancelled', completed_at = ?, error = ? WHERE id = ? "
          "AND status = 'processing'",
          now, error, subtask.id);
    });
  });
  if (!stored) {
    // The next start-up's recovery ends the row.
    logger::warn(log_target, "[Sub:Task {}] Failed to store the interrupted status: {}", short_id, stored.error());
    return;
  }
  if (auto refreshed = run_until_stored(short_id, "the group status",
                                        [&] { return refresh_group_status(*manager, subtask.group_id); });
      !refreshed) {
    logger::warn(log_target, "[Sub:Task {}] Failed to refresh task group status after interruption: {}", short_id,
                 refreshed.error().message);
  }
}

void fail_subtask(const shell::AppHandle& app, const model::SubTask& subtask, const std::string& message) {
  const model::SubTaskError error = subtask_error_from_message(message);
  const std::string short_id(utils::short_id(subtask.id));
  bool persisted = false;
  bool fallback_applied = false;
  // Set when the end of the program gave up a write that another process's hold on the
  // database refused: the writes after it would meet the same hold, and the exit would
  // wait out each one's busy time.
  bool given_up = false;

  if (auto manager = get_task_manager(app); !manager) {
    logger::error(log_target, "[Sub:Task {}] Failed to initialize manager while marking failure: {}", short_id,
                  manager.error().message);
  } else {
    // Each write waits while another process holds the database: a failure the page is
    // told of should be the row's, and a row left "processing" keeps its lanes. Any other
    // refusal (a full disk, a damaged file) goes on at once.
    if (auto failed = run_until_stored(short_id, "the failed status",
                                       [&] { return mark_subtask_failed(*manager, subtask.id, error); });
        failed) {
      persisted = true;
    } else {
      logger::error(log_target, "[Sub:Task {}] Failed to persist failed status via manager: {}", short_id,
                    failed.error().message);
      given_up = database::is_busy_error(failed.error().message);
    }
    if (!given_up) {
      if (auto skipped = write_until_stored(short_id, "the skipped dependants",
                                            [&] { return skip_pending_dependants(manager->pool, subtask.id); });
          !skipped) {
        logger::warn(log_target, "[Sub:Task {}] Failed to mark dependent subtasks as skipped: {}", short_id,
                     skipped.error());
      }
      if (auto refreshed = run_until_stored(short_id, "the group status",
                                            [&] { return refresh_group_status(*manager, subtask.group_id); });
          !refreshed) {
        logger::warn(log_target, "[Sub:Task {}] Failed to refresh task group status after failure: {}", short_id,
                     refreshed.error().message);
      }
    }
  }

  if (!persisted && !given_up) {
    if (auto pool = database::get_db_pool(); !pool) {
      logger::error(log_target, "[Sub:Task {}] Failed to get DB for fallback failed-state persistence: {}", short_id,
                    pool.error());
    } else {
      const std::string text = json::write_text(error);
      const std::int64_t now = runtime::unix_now();
      auto written = pool->run([&](database::Connection& c) {
        return c.execute(
            "UPDATE ai_subtasks SET status = 'failed', error = ?, completed_at = ?, phase = NULL WHERE id = ?", text,
            now, subtask.id);
      });
      if (written) {
        persisted = true;
        fallback_applied = true;
        logger::warn(log_target, "[Sub:Task {}] Applied fallback failed-state persistence", short_id);
      } else {
        logger::error(log_target, "[Sub:Task {}] Fallback failed-state persistence failed: {}", short_id,
                      written.error());
      }
      if (auto skipped = skip_pending_dependants(*pool, subtask.id); !skipped) {
        logger::warn(log_target, "[Sub:Task {}] Fallback dependent-skip update failed: {}", short_id, skipped.error());
      }
    }
  }

  if (fallback_applied) {
    if (auto manager = get_task_manager(app); !manager) {
      logger::warn(log_target, "[Sub:Task {}] Failed to init manager for fallback group refresh: {}", short_id,
                   manager.error().message);
    } else if (auto refreshed = refresh_group_status(*manager, subtask.group_id); !refreshed) {
      logger::warn(log_target, "[Sub:Task {}] Fallback group status refresh failed: {}", short_id,
                   refreshed.error().message);
    }
  }
  if (!persisted) {
    // The page is told of the failure all the same, so that the run does not look alive;
    // the row follows once the database takes the write.
    logger::error(log_target, "[Sub:Task {}] Failed to persist failed state; UI may keep showing processing", short_id);
    remember_unstored_failure(subtask, error);
  }

  const nlohmann::json payload = {{"error", message},
                                  {"group_id", subtask.group_id},
                                  {"is_recoverable", error.is_recoverable},
                                  {"subtask_id", subtask.id},
                                  {"user_actions", error.user_actions},
                                  {"user_message", error.user_message.value_or("")}};
  if (!app || !app->emit(std::string(subtask_failed_event), payload)) {
    logger::warn(log_target, "[Sub:Task {}] Failed to emit ai-subtask:failed event: {}", short_id,
                 "the event was not accepted");
  }
}

void store_unstored_failures(const TaskManager& manager) {
  std::map<std::string, UnstoredFailure> failures;
  {
    UnstoredFailures& state = unstored_failures();
    const std::scoped_lock lock(state.mutex);
    failures = state.failures;
  }
  for (const auto& [subtask_id, failure] : failures) {
    if (failure.database != manager.pool.file()) continue;
    const std::string short_id(utils::short_id(subtask_id));
    const std::string text = json::write_text(failure.error);
    const std::int64_t now = manager.now();
    // Only the row still left "processing": a cancel or a delete since then has the last word.
    auto written = manager.pool.run([&](database::Connection& c) {
      return c.execute(
          "UPDATE ai_subtasks SET status = 'failed', error = ?, completed_at = ?, phase = NULL "
          "WHERE id = ? AND status = 'processing'",
          text, now, subtask_id);
    });
    if (!written) {
      logger::debug(log_target, "[Sub:Task {}] The failed status the page was told of is not stored yet: {}", short_id,
                    written.error());
      continue;
    }
    forget_unstored_failure(subtask_id);
    if (*written == 0) continue;
    logger::info(log_target, "[Sub:Task {}] Stored the failed status the page was told of", short_id);
    emit_row_event(manager, subtask_failed_row_event, subtask_failed_payload(subtask_id, failure.error));
    if (auto skipped = skip_pending_dependants(manager.pool, subtask_id); !skipped) {
      logger::warn(log_target, "[Sub:Task {}] Failed to mark dependent subtasks as skipped: {}", short_id,
                   skipped.error());
    }
    if (auto refreshed = refresh_group_status(manager, failure.group_id); !refreshed) {
      logger::warn(log_target, "[Sub:Task {}] Failed to refresh task group status after failure: {}", short_id,
                   refreshed.error().message);
    }
  }
}

}  // namespace vexorant::commands::ai_subtitles
