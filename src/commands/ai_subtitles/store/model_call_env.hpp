// What the Gemini-calling bodies of translation and transcripts reach outside themselves:
// the database handle (the stored key and the pool), the sleeper of the waits between
// attempts and the stop token of the run. Callers pass `{}` for the process's own; tests
// hand in a database slot of their own and a sleeper that does not wait. Without a stop
// token of its own a subtask body takes its run's.
#pragma once

#include <expected>
#include <stop_token>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "commands/api_keys/api_key_context.hpp"
#include "json/api_response.hpp"
#include "runtime/clock.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

struct ModelCallEnv {
  api_keys::ApiKeyContext keys{};
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  // Ends the request in flight and every wait; the body then ends with "Cancelled".
  std::stop_token stop{};
};

// The environment with the run's stop token when it has none of its own.
ModelCallEnv with_run_stop(ModelCallEnv env, std::stop_token run_stop);

// A task manager on the environment's database, with its clock; "DB_ERROR" "Failed to
// get database: ..." while that database is not open.
std::expected<TaskManager, json::ApiError> task_manager_for(shell::AppHandle app, const ModelCallEnv& env);

}  // namespace vexorant::commands::ai_subtitles
