// Assembling the map of manifests and resolving the capabilities against it.
#include "config/command_access.hpp"

#include "config/access_resolution.hpp"
#include "config/capabilities.hpp"
#include "config/service_catalogue.hpp"

namespace vexorant::config {

// Gathers the manifests into one map, resolves the capabilities against it, and hands out either
// both results or the access list alone. Nothing is cached: each call builds the map and resolves
// again.
ManifestMap application_manifests() {
  ManifestMap manifests;
  manifests.emplace(std::string(kAppManifestName), app_manifest());
  manifests.emplace(std::string(kCoreManifestName), core_manifest());
  // This overwrites equal names, so a catalogue entry named like one of the two above would
  // replace it.
  add_service_manifests(manifests);
  return manifests;
}

std::expected<AccessAuthority, std::string> access_authority() {
  ManifestMap manifests = application_manifests();
  auto access = resolve_access(manifests, application_capabilities());
  if (!access) return std::unexpected(access.error());
  return AccessAuthority{.manifests = std::move(manifests), .access = std::move(*access)};
}

// Drops the error text; a caller that needs the reason for a failure has to use access_authority.
shell::AccessList command_access_list() {
  auto authority = access_authority();
  if (!authority) {
    shell::AccessList nothing;
    return nothing;
  }
  return std::move(authority->access);
}

}  // namespace vexorant::config
