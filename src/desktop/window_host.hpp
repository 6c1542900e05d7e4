// The window host: the application in a GTK window with a WebKitGTK web view. It creates
// the window "main" from the configuration, serves the embedded page files over the page
// protocol with the content security policy, serves local files over the asset protocol
// within the asset scope, carries the page's command calls over a script-message bridge
// and pushes events back, and answers the shell services the access list grants.
//
// Its code is a module of its own, the only code that links GTK and WebKit: the program
// opens it (window_module.hpp) only when a window is to be shown, so that the headless host
// and a start without a display map no display library. The module's one entry point hands
// out the two functions below.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "config/app_context.hpp"
#include "desktop/probe_hooks.hpp"
#include "shell/app.hpp"
#include "shell/embedded_page_files.hpp"
#include "shell/invoke.hpp"

namespace vexorant::desktop {

// True when a display can be opened; GTK is then initialised on it.
bool open_display();

// Takes a service command ("plugin:…") and answers it; false when no service knows it.
using ServiceHandler = std::function<bool(shell::Invoke&)>;

struct WindowHostOptions {
  const config::AppContext* context = nullptr;
  const shell::EmbeddedPageFiles* pages = nullptr;
  // The path of every page call: access check, then the services, then the router.
  std::function<void(shell::Invoke call, const ServiceHandler& services)> handle;
  // The setup hook, run on the main thread once the window "main" exists.
  std::function<std::expected<void, std::string>()> setup;
  const ProbeHooks* probe = nullptr;
  // Readable once a stop signal came (a logout, a shutdown, Ctrl+C, `kill`): the host then
  // ends as when the main window closes. None when -1.
  int stop_fd = -1;
};

struct HostExit {
  int status = 0;
  bool restart = false;  // the page asked the process service to restart the application
  std::string fatal;     // set when start-up failed (the setup hook's error)
};

// Runs the event loop on the calling thread until the main window closes, the page ends
// the process or a stop signal comes. `open_display` must have succeeded.
HostExit run_window_host(const shell::AppHandle& app, const WindowHostOptions& options);

// What the module hands out. The module and the program are built together from the same
// headers, so the table carries C++ types; `version` still catches a module file left from
// another build.
struct WindowHostModule {
  int version = 0;
  bool (*open_display)() = nullptr;
  HostExit (*run_window_host)(const shell::AppHandle& app, const WindowHostOptions& options) = nullptr;
};
inline constexpr int kWindowHostModuleVersion = 2;

// The module's entry point, looked up by this name.
inline constexpr const char* kWindowHostModuleEntry = "vexorant_window_host_module";

}  // namespace vexorant::desktop

extern "C" const vexorant::desktop::WindowHostModule* vexorant_window_host_module();
