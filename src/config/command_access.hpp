// The compiled access control: the map of manifests (the application's, the shell core's
// and the shell services') and the command and event access lists resolved from the
// application's capabilities against it.
#pragma once

#include <expected>
#include <string>

#include "config/app_manifest.hpp"
#include "config/permissions.hpp"
#include "shell/access.hpp"

namespace vexorant::config {

// "__app-acl__", "core" and the service catalogue, in byte-wise order of their names.
ManifestMap application_manifests();

struct AccessAuthority {
  ManifestMap manifests;
  shell::AccessList access;
};

// The manifests and the lists resolved from them. Fails only when a capability names a
// permission that the manifests do not hold.
std::expected<AccessAuthority, std::string> access_authority();

// The resolved list alone; a list that could not be resolved grants nothing.
shell::AccessList command_access_list();

}  // namespace vexorant::config
