// `install_downloaded_update`: hands the pending update to the installer when it is the
// version the page expects, and keeps it pending when installation does not go ahead.
// Here the hand-over does not end the process (the page restarts the application after
// it), so the update's before-exit hook is left to the application's exit.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/updater/pending_update.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::updater {

// "UPDATE_NOT_READY" with nothing pending; "UPDATE_VERSION_MISMATCH" when
// `expected_version` differs byte for byte from the pending version;
// "UPDATE_INSTALL_FAILED" when installation fails (one warn line). In the last two cases
// the update is put back, replacing whatever was stored meanwhile, and the application
// goes on as before. After a hand-over the before-exit hook runs when `app` shuts down.
std::expected<void, std::string> install_downloaded_update(shell::App& app, PendingUpdateState& state,
                                                           const std::optional<std::string>& expected_version);

}  // namespace vexorant::commands::updater
