// The application's updater settings.
#include "commands/updater/updater_settings.hpp"

#include "config/updater_settings.hpp"
#include "http/base_url.hpp"

namespace vexorant::commands::updater {

// Copies the public key into a string of its own, then adds at most one endpoint, so the key is
// returned even when no address is available.
UpdaterSettings configured_updater_settings() {
  UpdaterSettings settings{.endpoints = {}, .pubkey = std::string(config::kUpdatePublicKey)};
  if (auto endpoint = http::base_url(http::Service::Update)) settings.endpoints.push_back(std::move(*endpoint));
  return settings;
}

}  // namespace vexorant::commands::updater
