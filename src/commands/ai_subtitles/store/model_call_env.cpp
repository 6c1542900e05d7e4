// The task manager of a Gemini-calling body.
#include "commands/ai_subtitles/store/model_call_env.hpp"

#include <utility>

namespace vexorant::commands::ai_subtitles {

ModelCallEnv with_run_stop(ModelCallEnv env, std::stop_token run_stop) {
  // A default-constructed token has no stop state, which is how "none of its own" is recognised. A
  // token the environment already holds is kept alone: the two are not linked, so the run's stop
  // does not reach that body.
  if (!env.stop.stop_possible()) env.stop = std::move(run_stop);
  return env;
}

std::expected<TaskManager, json::ApiError> task_manager_for(shell::AppHandle app, const ModelCallEnv& env) {
  auto pool = env.keys.database->pool();
  if (!pool) return std::unexpected(task_error("DB_ERROR", "Failed to get database: " + pool.error()));
  return TaskManager{std::move(app), std::move(*pool), env.keys.clock};
}

}  // namespace vexorant::commands::ai_subtitles
