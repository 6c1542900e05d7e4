// The application's own manifest and the shell core's manifest.
#include "config/app_manifest.hpp"

#include <span>

namespace vexorant::config {

namespace {

// Builds two manifests from constant data: one with permissions that only allow commands, and one
// with nothing but a default set whose members refer to other manifests. Those references are
// plain text here and are looked up only when capabilities are resolved.
Permission allowing(std::string_view identifier, std::span<const std::string_view> commands) {
  return Permission{.identifier = std::string(identifier), .allowed_commands = {commands.begin(), commands.end()}};
}

}  // namespace

Manifest app_manifest() {
  Manifest manifest;
  for (Permission permission :
       {allowing(kFrontendLogPermission, kFrontendLogCommands), allowing(kMainWindowPermission, kMainWindowCommands)}) {
    // The key is copied out first because the permission is moved into the map in the same call.
    std::string key = permission.identifier;
    manifest.permissions.emplace(std::move(key), std::move(permission));
  }
  return manifest;
}

Manifest core_manifest() {
  return Manifest{.default_set =
                      PermissionSet{.identifier = std::string(kDefaultSetIdentifier),
                                    .description = {},
                                    .members = {"core:path:default", "core:event:default", "core:window:default",
                                                "core:webview:default", "core:app:default", "core:image:default",
                                                "core:resources:default", "core:menu:default", "core:tray:default"}}};
}

}  // namespace vexorant::config
