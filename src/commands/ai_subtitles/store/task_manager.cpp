// Building the task manager from the process's database handle, its clock and its events.
#include "commands/ai_subtitles/store/task_manager.hpp"

#include <utility>

#include "commands/ai_subtitles/store/task_events.hpp"
#include "database/database_state.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

// The time is read through the `clock` pointer, which the manager does not own, so a clock set
// there must outlive the manager and its copies.
std::int64_t TaskManager::now() const { return runtime::unix_now(*clock); }

void TaskManager::emit(std::string event, const nlohmann::json& payload) const {
  shell::emit_app_event(app, event, payload);
}

json::ApiError task_error(std::string code, std::string message) {
  return json::ApiError{std::move(code), std::move(message), std::nullopt};
}

std::expected<TaskManager, json::ApiError> get_task_manager(shell::AppHandle app) {
  auto pool = database::get_db_pool();
  if (!pool) {
    return std::unexpected(task_error("DB_ERROR", "Failed to get database: " + pool.error()));
  }
  // The initializers follow the member order, application handle and then pool. `clock` is left
  // out and so keeps its default, the system clock.
  return TaskManager{std::move(app), std::move(*pool)};
}

}  // namespace vexorant::commands::ai_subtitles
