// Shared start-up steps.
#include "main/assembly.hpp"

#include <chrono>
#include <memory>

#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/updater/pending_update.hpp"
#include "main/command_stop.hpp"

namespace vexorant::main {

namespace {

// The shell's services, in the order they are registered.
constexpr std::string_view kShellServices[] = {"shell",        "dialog", "os",      "opener",
                                               "window-state", "sql",    "process", "updater"};

// How long the exit waits for cancelled subtask runs to wind down.
constexpr std::chrono::milliseconds kExitWait{10'000};

}  // namespace

std::optional<Assembly> assemble_application(std::ostream& err) {
  auto context = config::build_on_context_thread(&config::generate_app_context);
  if (!context) {
    if (context.error().kind == config::ContextFailure::Kind::thread_not_started) {
      err << context.error().message << '\n';
    } else {
      err << "generated context panicked during creation: " << context.error().message << '\n';
    }
    return std::nullopt;
  }

  auto app = std::make_shared<shell::App>(context->identifier);
  if (auto delivering = app->events().started(); !delivering) {
    err << delivering.error() << '\n';
    return std::nullopt;
  }
  if (auto managed = app->manage(std::make_shared<commands::updater::PendingUpdateState>()); !managed) {
    err << managed.error() << '\n';
    return std::nullopt;
  }
  for (std::string_view service : kShellServices) {
    app->register_service(std::string(service));
  }
  return Assembly{std::move(*context), std::move(app)};
}

void stop_running_work(std::ostream& err) {
  // First: the learner is no one's command, and the runtime's shutdown would ask it to
  // stop only after all else ended.
  commands::loudness_conversion::stop_learning_model_fit();
  stop_commands();
  if (!commands::ai_subtitles::stop_scheduler_work(kExitWait)) {
    err << "subtask work did not stop within " << kExitWait.count() << " ms\n";
  }
}

}  // namespace vexorant::main
