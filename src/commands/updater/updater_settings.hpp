// What an updater is built from: the release-manifest endpoints, in the order they are
// asked, and the text of the key that packages must be signed with.
#pragma once

#include <string>
#include <vector>

namespace vexorant::commands::updater {

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// The application's own settings: the configured key and the release-manifest address,
// which VEXORANT_UPDATE_ENDPOINT may point elsewhere. An address that the endpoint rules
// refuse leaves the list empty, so that building an updater from it fails.
UpdaterSettings configured_updater_settings();

}  // namespace vexorant::commands::updater
