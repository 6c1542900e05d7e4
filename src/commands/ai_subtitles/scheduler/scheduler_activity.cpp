// Counted scheduler work, and the stop of all of it when the process ends.
#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "commands/ai_subtitles/store/stored_write.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "runtime/never_destroyed.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

struct Activity {
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;
};

Activity& activity() {
  // Scheduler work may still finish while the process shuts down.
  static runtime::NeverDestroyed<Activity> state;
  return *state;
}

std::stop_source& stopping() {
  // Still asked by work that finishes while the process shuts down.
  static auto* source = new std::stop_source();
  return *source;
}

void finish_one() {
  Activity& state = activity();
  std::lock_guard lock(state.mutex);
  if (--state.in_flight == 0) state.idle.notify_all();
}

}  // namespace

std::expected<void, std::string> spawn_scheduler_work(std::move_only_function<void()> work) {
  {
    Activity& state = activity();
    std::lock_guard lock(state.mutex);
    ++state.in_flight;
  }
  auto taken = runtime::Runtime::global().spawn_detached([work = std::move(work)]() mutable {
    struct Done {
      ~Done() { finish_one(); }
    } done;
    work();
  });
  if (!taken) finish_one();
  return taken;
}

bool wait_for_scheduler_idle(std::chrono::milliseconds limit) {
  Activity& state = activity();
  std::unique_lock lock(state.mutex);
  return state.idle.wait_for(lock, limit, [&] { return state.in_flight == 0; });
}

bool stop_scheduler_work(std::chrono::milliseconds limit) {
  stopping().request_stop();
  subtask_run::CancellationRegistry::global().cancel_all_subtasks();
  if (wait_for_scheduler_idle(limit)) return true;
  give_up_stored_writes();
  return false;
}

bool scheduler_stopping() { return stopping().stop_requested(); }

std::stop_token scheduler_stop_token() { return stopping().get_token(); }

}  // namespace vexorant::commands::ai_subtitles
