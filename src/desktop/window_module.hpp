// Finding and opening the window host's module. Nothing here touches a display library:
// whether the environment names a display is read from its variables, and GTK and WebKit
// come into the process only with the module.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "desktop/window_host.hpp"

namespace vexorant::desktop {

// The module's file name; the build places it beside the program.
inline constexpr const char* kWindowHostModuleFile = "vexorant-window.so";

// True when the environment names an X11 or a Wayland display (DISPLAY or WAYLAND_DISPLAY
// set and not empty). Without one no window can open, and the module is not loaded.
bool display_named();

// Opens the module at `path` (beside the running program when empty) and returns its
// table; the module stays loaded for the life of the process. The error says which file
// could not be used and why.
std::expected<const WindowHostModule*, std::string> load_window_host_module(const std::filesystem::path& path = {});

}  // namespace vexorant::desktop
