/*
 * Announces that work may have become schedulable and starts a pool pass on a worker, so the
 * caller does not wait for the pass. The two steps are independent: a refused event is logged and
 * the pass still starts.
 */
#include "commands/ai_subtitles/scheduler/scheduler_wakeup.hpp"

#include "commands/ai_subtitles/scheduler/pool_pass.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::ai_subtitles {

void emit_scheduler_check(const shell::AppHandle& app, const nlohmann::json& payload) {
  if (!app || !app->emit(std::string(scheduler_check_event), payload)) {
    logger::warn(log_target, "[Sub:Pool] Failed to emit scheduler check event: {}", "the event was not accepted");
  }
  // Without a thread for it the pending rows stay pending for the next check.
  if (auto taken = spawn_scheduler_work([app] { run_follow_up_pool_check(app); }); !taken) {
    logger::warn(log_target, "[Sub:Pool] Follow-up scheduler check failed: {}", taken.error());
  }
}

void run_follow_up_pool_check(const shell::AppHandle& app) {
  // Finding nothing to claim is a success of the pass, so it leaves no warning here.
  if (auto pass = check_subtask_pool(app); !pass) {
    logger::warn(log_target, "[Sub:Pool] Follow-up scheduler check failed: {}", pass.error());
  }
}

}  // namespace vexorant::commands::ai_subtitles
