// Update check and download commands.
#include "commands/updater/update_commands.hpp"

#include "commands/updater/build_updater.hpp"
#include "commands/updater/download_event.hpp"
#include "commands/updater/log_target.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::updater {

// Runs the update commands for the page: each builds an updater, asks it for a newer release and
// reduces failures to short codes. The download command also keeps the pending state in step with
// the answer, clearing it when nothing newer exists and before a new transfer, and filling it only
// with a package that download_update has verified.
std::string classify_update_error(std::string_view error) {
  const std::string lowered = utils::to_lower(error);
  // Matches on the message text because the check reports its errors as plain strings. The wording
  // of package_for_platform meets both conditions.
  if (lowered.find("none of the fallback platforms") != std::string::npos ||
      (lowered.find("platform") != std::string::npos &&
       lowered.find("response `platforms` object") != std::string::npos)) {
    return "UPDATE_PLATFORM_PACKAGE_NOT_READY";
  }
  return "UPDATE_CHECK_FAILED";
}

UpdateReply check_latest_update(const shell::AppHandle& app, const model::UpdateRequestOptions& options,
                                const UpdaterSettings& settings, std::stop_token stop) {
  auto updater = build_updater(app, options, settings);
  // The error of build_updater goes out unchanged, without passing through classify_update_error.
  if (!updater) return std::unexpected(std::move(updater.error()));
  const auto found = updater->check(stop);
  if (!found) {
    std::string code = classify_update_error(found.error());
    // Only the code is logged; the detailed error text ends here.
    logger::warn(log_target, "[App:Update] Failed to check for updates error_code={}", code);
    return std::unexpected(std::move(code));
  }
  if (!*found) return std::nullopt;
  return to_update_info(**found);
}

UpdateReply download_latest_update(const shell::AppHandle& app, PendingUpdateState& state,
                                   const model::UpdateRequestOptions& options, const shell::Channel& on_event,
                                   const UpdaterSettings& settings, std::stop_token stop) {
  auto updater = build_updater(app, options, settings);
  if (!updater) return std::unexpected(std::move(updater.error()));
  auto found = updater->check(stop);
  if (!found) {
    std::string code = classify_update_error(found.error());
    logger::warn(log_target, "[App:Update] Failed to check for updates before download error_code={}", code);
    return std::unexpected(std::move(code));
  }
  if (!*found) {
    clear_pending_update(state);
    return std::nullopt;
  }
  FoundUpdate& update = **found;
  // Taken now because `update` is moved into the pending state at the end.
  UpdateInfo info = to_update_info(update);
  // Compares the manifest's version text. On a match, no message is sent on the channel.
  if (state.holds_version(update.version)) return info;
  // Cleared ahead of the transfer, so a failed download leaves nothing pending rather than an
  // older release.
  clear_pending_update(state);

  bool started = false;
  // The finished message goes out when the body is complete but before the signature check, so the
  // page can see it and still get UPDATE_DOWNLOAD_FAILED.
  auto bytes = download_update(
      update,
      [&](std::size_t chunk_length, std::optional<std::uint64_t> content_length) {
        // The start is announced with the first piece, because the handler learns the content
        // length only then.
        if (!started) {
          started = true;
          on_event.send(write_download_event(DownloadStarted{content_length}));
        }
        on_event.send(write_download_event(DownloadProgress{chunk_length}));
      },
      [&] { on_event.send(write_download_event(DownloadFinished{})); }, stop);
  if (!bytes) {
    logger::warn(log_target, "[App:Update] Failed to download update");
    return std::unexpected(std::string("UPDATE_DOWNLOAD_FAILED"));
  }
  // Copied before the move below: braced initialisers run left to right, so `update.version` would
  // already be moved from when the second member is set.
  std::string version = update.version;
  state.store(PendingUpdate{std::move(update), std::move(version), std::move(*bytes)});
  return info;
}

}  // namespace vexorant::commands::updater
