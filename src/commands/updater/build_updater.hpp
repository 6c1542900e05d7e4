// Preparing the updater of one check or download: the before-exit hook, the manifest
// time-out from the page's options and the proxy found in the environment right now.
#pragma once

#include <expected>
#include <string>

#include "commands/updater/updater.hpp"
#include "commands/updater/updater_settings.hpp"
#include "model/command_requests.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::updater {

// Fails with "UPDATE_PROXY_INVALID" when the environment's proxy is not an absolute URL,
// and with "UPDATE_PREPARE_FAILED" when the settings do not make an updater; each writes
// one warn line, without the address or the reason.
std::expected<Updater, std::string> build_updater(const shell::AppHandle& app,
                                                  const model::UpdateRequestOptions& options,
                                                  const UpdaterSettings& settings);

// The before-exit hook: logs, then runs the shell's clean-up before exit, which stops the
// delivery of events to the page. The application's own work is left alone.
void cleanup_before_installer_exit(shell::App& app);

}  // namespace vexorant::commands::updater
