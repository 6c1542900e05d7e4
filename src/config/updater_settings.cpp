// The updater's plug-in settings and the origin of its endpoint.
#include "config/updater_settings.hpp"

#include "http/url.hpp"

namespace vexorant::config {

// Builds the updater's settings and its endpoint's origin from the same compiled-in manifest URL,
// so a change of that URL moves both.
PluginConfig plugin_config() {
  nlohmann::ordered_json updater;
  updater["endpoints"] = nlohmann::ordered_json::array({kReleaseManifestUrl});
  updater["pubkey"] = kUpdatePublicKey;
  PluginConfig plugins;
  plugins.emplace("updater", std::move(updater));
  return plugins;
}

std::expected<std::string, std::string> update_origin() {
  const auto parts = http::parse_url(kReleaseManifestUrl);
  if (!parts) return std::unexpected("release manifest URL: " + parts.error());
  // The scheme is fixed here, not taken from the parsed URL.
  return "https://" + parts->host;
}

}  // namespace vexorant::config
