// The permission catalogue of the shell's services: one manifest for each core service
// and each plug-in service, in the vocabulary that capabilities are written in. The
// catalogue grants nothing by itself; only what a capability names reaches the access list.
#pragma once

#include <string_view>

#include "config/permissions.hpp"

namespace vexorant::config {

// The query of the shell's own version, a command of the "core:app" service.
inline constexpr std::string_view kShellVersionCommand = "shell_version";

// The secure-storage service is catalogued although the application registers no such
// service; nothing grants any of its permissions.
inline constexpr std::string_view kSecureStorageManifestName = "stash";

// Adds the manifests of the nine core services and of the plug-in services to `manifests`.
void add_service_manifests(ManifestMap& manifests);

}  // namespace vexorant::config
