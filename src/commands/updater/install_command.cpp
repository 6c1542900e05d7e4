// Installing the pending update.
#include "commands/updater/install_command.hpp"

#include "commands/updater/installer.hpp"
#include "commands/updater/log_target.hpp"
#include "logger/log.hpp"
#include "shell/exit_hooks.hpp"

namespace vexorant::commands::updater {

std::expected<void, std::string> install_downloaded_update(shell::App& app, PendingUpdateState& state,
                                                           const std::optional<std::string>& expected_version) {
  // The update is out of the shared state from here on, so a second call made during the
  // installation finds nothing and gets "UPDATE_NOT_READY". In return, a failing path below has to
  // store it again or the download is lost.
  std::optional<PendingUpdate> pending = state.take();
  if (!pending) return std::unexpected(std::string("UPDATE_NOT_READY"));
  // Without an expected version, whatever is pending is installed.
  if (expected_version && *expected_version != pending->version) {
    state.store(std::move(*pending));
    return std::unexpected(std::string("UPDATE_VERSION_MISMATCH"));
  }
  // The installer works on the update in place, and nothing is moved out before it succeeds, so a
  // failure can put the complete value back.
  if (auto installed = install_update(pending->update, pending->bytes); !installed) {
    state.store(std::move(*pending));
    logger::warn(log_target, "[App:Update] Failed to install update");
    return std::unexpected(std::string("UPDATE_INSTALL_FAILED"));
  }
  // The hand-over does not end this process: the hook waits for the application's exit.
  if (const auto hooks = app.state<shell::ExitHooks>(); hooks && pending->update.before_exit) {
    hooks->add(std::move(pending->update.before_exit));
  }
  return {};
}

}  // namespace vexorant::commands::updater
