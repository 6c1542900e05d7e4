// The file open and save dialogs and the message, ask and confirm dialogs, as GTK
// dialogs over the calling window. Every file or folder the user picks joins the asset
// scope, so the page can then read it through the asset protocol.
#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/asset_scope.hpp"
#include "shell/invoke.hpp"

namespace vexorant::desktop {

// Runs the dialog to its end and gives its answer: a path, a list of paths or null for
// the file dialogs, true or false for ask and confirm, null for message. Nothing when the
// command is not a dialog command.
std::optional<shell::Answer> answer_dialog_command(GtkWindow* parent, std::string_view command,
                                                   const nlohmann::json& args, shell::AssetScope& scope);

}  // namespace vexorant::desktop
