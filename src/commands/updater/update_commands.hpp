// The update commands that reach the release endpoint: `check_latest_update` answers from
// the manifest alone; `download_latest_update` also fetches a newer release's package,
// reports the transfer on the page's channel and keeps the verified package pending.
// Both answer with an UpdateInfo or none, and fail with a bare code text.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/updater/pending_update.hpp"
#include "commands/updater/update_info.hpp"
#include "commands/updater/updater_settings.hpp"
#include "model/command_requests.hpp"
#include "shell/app.hpp"
#include "shell/channel.hpp"

namespace vexorant::commands::updater {

using UpdateReply = std::expected<std::optional<UpdateInfo>, std::string>;

// Both carry the program's stop: a stop request ends the manifest request or the
// package's download in flight at once, as a failure of that step.

// Never touches the pending update. Fails with the code of build_updater, or of
// classify_update_error after a failed check.
UpdateReply check_latest_update(const shell::AppHandle& app, const model::UpdateRequestOptions& options,
                                const UpdaterSettings& settings, std::stop_token stop = {});

// No newer release clears the pending update; the release already pending is answered at
// once without a transfer; otherwise the pending update is cleared, the package fetched
// and, once verified, stored. A failed download answers "UPDATE_DOWNLOAD_FAILED". Channel
// messages that cannot be delivered are dropped and the download goes on.
UpdateReply download_latest_update(const shell::AppHandle& app, PendingUpdateState& state,
                                   const model::UpdateRequestOptions& options, const shell::Channel& on_event,
                                   const UpdaterSettings& settings, std::stop_token stop = {});

// "UPDATE_PLATFORM_PACKAGE_NOT_READY" when the check failed for want of a package for
// this platform, "UPDATE_CHECK_FAILED" otherwise.
std::string classify_update_error(std::string_view error);

}  // namespace vexorant::commands::updater
