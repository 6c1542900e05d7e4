// The window commands the access list grants the page: the window's state, size,
// position, scale, monitors, cursor, theme and title, and the controls to show, hide,
// focus, move, resize, retitle, centre, maximise, minimise and restore it and to start a
// drag. Sizes and positions are answered in physical pixels, with the scale factor beside.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace vexorant::desktop {

// The answer, or nothing when the command is not a window command this service knows.
std::optional<shell::Answer> answer_window_command(GtkWindow* window, std::string_view command,
                                                   const nlohmann::json& args);

}  // namespace vexorant::desktop
