// Desktop start-up and exit path.
#include "main/desktop_run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "desktop/window_host.hpp"
#include "logger/init.hpp"
#include "logger/log.hpp"
#include "logger/log_target.hpp"
#include "main/assembly.hpp"
#include "main/router.hpp"
#include "main/setup.hpp"
#include "page_files/shipped_page_files.hpp"
#include "runtime/runtime.hpp"

namespace vexorant::main {

// Runs the desktop program from assembly to exit status. The window host gets callbacks for page
// calls and setup and keeps control until it returns a HostExit. What follows depends on that
// result: a fatal text ends in the start-up failure status, otherwise work, runtime and
// application are shut down in that order, and then the process either replaces itself or returns
// a status.
int run_desktop(const DesktopRunOptions& options) {
  auto assembly = assemble_application(std::cerr);
  if (!assembly) {
    return kStartupFailureStatus;
  }
  // Both references point into assembly and are captured by the host's callbacks, so assembly must
  // outlive run_window_host.
  const config::AppContext& context = assembly->context;
  const shell::AppHandle& app = assembly->app;
  const shell::EmbeddedPageFiles pages = page_files::shipped_page_files();

  const desktop::WindowHostOptions host{
      .context = &context,
      .pages = &pages,
      .handle =
          [&app, &context](shell::Invoke call, const desktop::ServiceHandler& services) {
            handle_page_call(app, context.command_access, std::move(call), services);
          },
      .setup = [&app, &context] { return setup(app, {.window_decorations = context.main_window.decorations}); },
      .probe = options.probe,
      .stop_fd = options.signals != nullptr ? options.signals->stopped_fd() : -1,
  };
  const desktop::HostExit exit = options.window->run_window_host(app, host);
  if (!exit.fatal.empty()) {
    std::cerr << "error while running the application: " << exit.fatal << '\n';
    logger::shutdown_logger();
    return kStartupFailureStatus;
  }

  // Exit path: stop the subtask work still running, let the remaining tasks end, deliver
  // their events, write the last log lines.
  stop_running_work(std::cerr);
  runtime::Runtime::global().shutdown();
  app->shutdown();
  if (exit.restart && options.argv != nullptr) {
    logger::info(logger::app_log_target, "[App:Process] restarting");
    // A successful execv runs no destructors, so lines still queued for the writer thread would be
    // lost without this.
    logger::shutdown_logger();
    execv("/proc/self/exe", options.argv);
    // Reached only when execv failed; the logger is already shut down, so the reason goes to
    // stderr.
    std::cerr << "could not restart the application: " << std::strerror(errno) << '\n';
    return 1;
  }
  logger::shutdown_logger();
  // The conventional status of a program that a signal ended.
  if (options.signals != nullptr && options.signals->received() != 0) return 128 + options.signals->received();
  return exit.status;
}

}  // namespace vexorant::main
