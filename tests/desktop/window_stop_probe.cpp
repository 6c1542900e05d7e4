// The harness program of the window stop test: the desktop start-up as the program makes
// it, stop signals included, with a page script that starts the task group of a request
// and reports on standard output that the scheduler took it.
//
//   window_stop_probe <request file>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "desktop/probe_hooks.hpp"
#include "desktop/window_module.hpp"
#include "main/desktop_run.hpp"
#include "main/stop_signals.hpp"
#include "support/probe_page_script.hpp"

namespace {

// Runs in the main window's page after it has loaded; `request` is set before it.
const std::string kPageScript = vexorant::test_support::probe_page_script(R"JS(
  let created;
  // Until the database, opened on its own thread, takes the group: up to five minutes,
  // as long as the test waits for the render, so that a loaded machine is only slower.
  for (let i = 0; i < 12000; i++) {
    created = await settle(V.invoke("create_ai_task_group", { req: request }));
    if (created.ok && created.value.success) break;
    await sleep(25);
  }
  report({ kind: "started", created, scheduler: await settle(V.invoke("start_ai_scheduler")) });
)JS");

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: window_stop_probe <request file>\n";
    return 2;
  }
  // As the program does: before GTK can start a thread.
  const auto signals = vexorant::main::StopSignals::start();
  if (!signals) {
    std::cerr << "window_stop_probe: " << signals.error() << '\n';
    return 3;
  }
  std::ifstream in(argv[1]);
  const std::string request{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  vexorant::desktop::ProbeHooks hooks;
  hooks.user_script = [&](std::string_view label) {
    return label == "main" ? "const request = " + request + ";" + kPageScript : std::string();
  };
  hooks.on_message = [](std::string_view, const std::string& text) { std::cout << text << std::endl; };

  const auto window = vexorant::desktop::load_window_host_module(VEXORANT_WINDOW_MODULE);
  if (!window || !(*window)->open_display()) {
    std::cerr << "window_stop_probe: no window host: " << (window ? "no display" : window.error()) << '\n';
    return 3;
  }
  return vexorant::main::run_desktop({.window = *window, .probe = &hooks, .signals = signals->get()});
}
