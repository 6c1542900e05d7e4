// The task manager: the value every task-store operation works through. It carries a
// handle on the shared database pool and, when the caller had one, the application
// handle through which row events reach the page.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "database/pool.hpp"
#include "json/api_response.hpp"
#include "runtime/clock.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

struct TaskManager {
  // Null when the operations must send no events.
  shell::AppHandle app;
  database::Pool pool;
  // Where the stored Unix times come from.
  const runtime::Clock* clock = &runtime::system_clock();

  // The current time in whole Unix seconds; each write reads it once.
  std::int64_t now() const;

  // Sends an event to the page when there is an application handle. A failed send is
  // ignored: the write it reports has already been accepted.
  void emit(std::string event, const nlohmann::json& payload) const;
};

// A manager on the process's database pool, or "DB_ERROR" "Failed to get database: ..."
// while the database is not open.
std::expected<TaskManager, json::ApiError> get_task_manager(shell::AppHandle app);

// An error of the task store: a code, a message and no details.
json::ApiError task_error(std::string code, std::string message);

}  // namespace vexorant::commands::ai_subtitles
