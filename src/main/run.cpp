// Start-up order of the application and its exit path.
#include "main/run.hpp"

#include <chrono>
#include <iostream>
#include <memory>

#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/updater/pending_update.hpp"
#include "config/app_context.hpp"
#include "logger/init.hpp"
#include "main/router.hpp"
#include "main/setup.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless_host.hpp"

namespace vexorant::main {

namespace {

// What a failed start-up exits with, as an aborted start-up of the shell does.
constexpr int kStartupFailureStatus = 101;

// How long the end of input waits for cancelled subtask runs to wind down.
constexpr std::chrono::milliseconds kExitWait{10'000};

// The shell's services, in the order they are registered. The application reaches none of
// them from the page; they are named so that the shell knows what it hosts.
constexpr std::string_view kShellServices[] = {"shell",        "dialog", "os",      "opener",
                                               "window-state", "sql",    "process", "updater"};

}  // namespace

int run(const RunOptions& options) {
  std::istream& in = options.in ? *options.in : std::cin;
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;

  auto context = config::build_on_context_thread(&config::generate_app_context);
  if (!context) {
    if (context.error().kind == config::ContextFailure::Kind::thread_not_started) {
      err << context.error().message << '\n';
    } else {
      err << "generated context panicked during creation: " << context.error().message << '\n';
    }
    return kStartupFailureStatus;
  }

  auto app = std::make_shared<shell::App>(context->identifier);
  if (auto managed = app->manage(std::make_shared<commands::updater::PendingUpdateState>()); !managed) {
    err << managed.error() << '\n';
    return kStartupFailureStatus;
  }
  for (std::string_view service : kShellServices) {
    app->register_service(std::string(service));
  }
  app->add_window(
      std::make_shared<shell::Window>(context->main_window.label, std::make_shared<shell::VirtualWindow>()));

  // The host listens before setup runs, so that the page sees the start lines. It owns
  // standard output for its protocol, so console log lines go to standard error.
  shell::HeadlessHost host(*app, out);
  if (auto ready = setup(app, {.log_console = stderr}); !ready) {
    err << "error while running the application: " << ready.error() << '\n';
    logger::shutdown_logger();
    return kStartupFailureStatus;
  }

  const shell::AccessList& access = context->command_access;
  host.serve([&app, &access](shell::Invoke call) { handle_page_call(app, access, std::move(call)); }, in);

  // Exit path: stop the subtask work still running (its requests and child processes end
  // at once, its temporary files go with it), let the remaining tasks end, deliver their
  // events, write the last log lines.
  if (!commands::ai_subtitles::stop_scheduler_work(kExitWait)) {
    err << "subtask work did not stop within " << kExitWait.count() << " ms\n";
  }
  runtime::Runtime::global().shutdown();
  app->shutdown();
  logger::shutdown_logger();
  return 0;
}

}  // namespace vexorant::main
