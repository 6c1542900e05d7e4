// Start-up order of the application and its exit path.
#include "main/run.hpp"

#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include "logger/init.hpp"
#include "main/assembly.hpp"
#include "main/router.hpp"
#include "main/setup.hpp"
#include "main/stop_signals.hpp"
#include "main/stoppable_input.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless_host.hpp"

namespace vexorant::main {

int run(const RunOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;
  // On the process's own input a stop signal ends the session as the end of input does.
  // Made before any other thread starts, so that every thread inherits the blocked signals.
  std::unique_ptr<StopSignals> signals;
  std::optional<StoppableInput> standard_input;
  std::optional<std::istream> stoppable;
  if (!options.in) {
    auto watched = StopSignals::start();
    if (!watched) {
      err << "error while running the application: " << watched.error() << '\n';
      return kStartupFailureStatus;
    }
    signals = std::move(*watched);
    standard_input.emplace(STDIN_FILENO, signals->stopped_fd());
    stoppable.emplace(&*standard_input);
  }
  std::istream& in = options.in ? *options.in : *stoppable;

  auto assembly = assemble_application(err);
  if (!assembly) {
    return kStartupFailureStatus;
  }
  const config::AppContext& context = assembly->context;
  const shell::AppHandle& app = assembly->app;
  app->add_window(std::make_shared<shell::Window>(context.main_window.label, std::make_shared<shell::VirtualWindow>()));

  // The host listens before setup runs, so that the page sees the start lines. It owns
  // standard output for its protocol, so console log lines go to standard error.
  shell::HeadlessHost host(*app, out);
  if (auto ready = setup(app, {.log_console = stderr}); !ready) {
    err << "error while running the application: " << ready.error() << '\n';
    logger::shutdown_logger();
    return kStartupFailureStatus;
  }

  const shell::AccessList& access = context.command_access;
  // Exit path: at the end of input the running work is stopped before the host waits for
  // the answers of calls still in flight (a transcript command on a stalled service would
  // hold it otherwise); then the remaining tasks end, their events are delivered and the
  // last log lines written.
  host.serve([&app, &access](shell::Invoke call) { handle_page_call(app, access, std::move(call)); }, in,
             [&err] { stop_running_work(err); });
  runtime::Runtime::global().shutdown();
  app->shutdown();
  logger::shutdown_logger();
  // The conventional status of a program that a signal ended.
  if (signals && signals->received() != 0) return 128 + signals->received();
  return 0;
}

}  // namespace vexorant::main
