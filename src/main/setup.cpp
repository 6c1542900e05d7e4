// Setup hook.
#include "main/setup.hpp"

#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "config/identity.hpp"
#include "database/startup.hpp"
#include "logger/init.hpp"
#include "logger/log.hpp"
#include "logger/log_target.hpp"
#include "main/command_stop.hpp"
#include "media/temp_files.hpp"
#include "runtime/runtime.hpp"
#include "shell/desktop_opener.hpp"

namespace vexorant::main {

std::expected<void, std::string> setup(const shell::AppHandle& app, const SetupOptions& options) {
  const auto window = app->get_window("main");
  if (!window) {
    return std::unexpected(std::string("the main window is missing from the configuration"));
  }

  auto log_dir = logger::resolve_log_dir(app->app_data_dir());
  if (!log_dir) {
    return std::unexpected(std::move(log_dir.error()));
  }
  // The page sink is part of the start, so that the page sees the start lines too. It holds
  // the handle weakly: log lines written during shutdown must not keep the application alive.
  logger::PageEmitter page = [weak = std::weak_ptr<shell::App>(app)](const logger::UiLogRecord& record) {
    if (auto live = weak.lock()) {
      live->emit_text(std::string(logger::kLogMessageEvent),
                      logger::to_json(record).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
  };
  if (auto started = logger::init_logger(*log_dir, options.log_console, std::move(page)); !started) {
    return std::unexpected(std::move(started.error()));
  }

  // A host that brings its own opener keeps it; otherwise the desktop's is used.
  if (!app->state<shell::Opener>()) {
    if (auto managed = app->manage<shell::Opener>(std::make_shared<shell::DesktopOpener>()); !managed) {
      return std::unexpected(std::move(managed.error()));
    }
  }

  logger::info(logger::app_log_target, "[System:Binary] app_start platform={} arch={} version={}", config::kPlatform,
               config::kArch, config::kVersion);

  // What a run of an earlier session that was killed left in the temporary folder.
  (void)runtime::spawn_blocking([] { media::remove_abandoned_temp_files(); });
  // Without it no command would ever find the database: a start that cannot run it fails.
  if (auto taken = runtime::Runtime::global().spawn_detached([app] {
        database::run_startup_tasks({
            .resolve_data_dir = [app] { return app->app_data_dir(); },
            .registered_subtasks =
                [] { return commands::subtask_run::CancellationRegistry::global().registered_subtask_count(); },
            .roll_up_group = &commands::ai_subtitles::roll_up_recovered_group,
            .stop = command_stop_token(),
        });
        // After the start-up tasks, so that a fit an earlier version kept beside the database
        // is found and moved into the cache rather than learned again.
        commands::loudness_conversion::learn_model_fit_in_background();
      });
      !taken) {
    return std::unexpected("the database start-up could not be started: " + taken.error());
  }

  if (auto frame = window->set_decorations(options.window_decorations); !frame) {
    return std::unexpected(std::move(frame.error()));
  }
  if (auto shown = window->show(); !shown) {
    logger::warn(logger::app_log_target, "[App:Window] Failed to show main window: {}", shown.error());
  }
  if (auto restored = window->unminimize(); !restored) {
    logger::warn(logger::app_log_target, "[App:Window] Failed to unminimize main window: {}", restored.error());
  }
  if (auto focused = window->set_focus(); !focused) {
    logger::warn(logger::app_log_target, "[App:Window] Failed to focus main window: {}", focused.error());
  }
  return {};
}

}  // namespace vexorant::main
