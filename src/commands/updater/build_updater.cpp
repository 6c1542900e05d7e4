// The updater of one command call.
#include "commands/updater/build_updater.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

#include "commands/updater/env_proxy.hpp"
#include "commands/updater/log_target.hpp"
#include "http/web_url.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::updater {

namespace {

// A count above the largest signed value is cut to that maximum: 15000 stays 15000, while 2^64 - 1
// becomes 2^63 - 1 with a 64-bit count, where a bare cast would turn it into -1. The comparison
// has to be made while both values are still unsigned.
std::chrono::milliseconds saturated_milliseconds(std::uint64_t count) {
  constexpr auto kLongest = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::milliseconds::rep>::max());
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(std::min(count, kLongest)));
}

}  // namespace

std::expected<Updater, std::string> build_updater(const shell::AppHandle& app,
                                                  const model::UpdateRequestOptions& options,
                                                  const UpdaterSettings& settings) {
  UpdaterBuilder builder(settings);
  // The hook must not keep the application alive: the pending update that carries it is
  // itself held by the application.
  builder.before_exit([weak = std::weak_ptr<shell::App>(app)] {
    // Once the application is gone the lock gives null and the hook does nothing.
    if (const auto held = weak.lock()) cleanup_before_installer_exit(*held);
  });
  if (options.timeout_ms) {
    builder.timeout(saturated_milliseconds(*options.timeout_ms));
  }
  // The address is checked before the builder gets it, so that a bad proxy has an error code of
  // its own and does not end as the general failure of build() below. With no proxy found, the
  // builder's proxy is left unset.
  if (EnvProxy proxy = proxy_from_env(); proxy.url) {
    if (!http::parse_web_url(*proxy.url)) {
      logger::warn(log_target, "[App:Update] Invalid updater proxy URL");
      return std::unexpected(std::string("UPDATE_PROXY_INVALID"));
    }
    builder.proxy(std::move(*proxy.url));
  }
  auto updater = builder.build();
  if (!updater) {
    logger::warn(log_target, "[App:Update] Failed to prepare updater");
    return std::unexpected(std::string("UPDATE_PREPARE_FAILED"));
  }
  return std::move(*updater);
}

void cleanup_before_installer_exit(shell::App& app) {
  logger::info(log_target, "[App:Update] Running updater cleanup before installer exit");
  app.shutdown();
}

}  // namespace vexorant::commands::updater
