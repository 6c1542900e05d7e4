// Resolving capabilities against the map of manifests into the access list that the shell
// checks page calls against.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "config/capabilities.hpp"
#include "config/permissions.hpp"
#include "shell/access.hpp"

namespace vexorant::config {

// The key under which a command of a manifest is checked: the bare command for the
// application's own manifest, "plugin:<service>|<command>" otherwise, where the service is
// the manifest name without a leading "core:" ("core:window" gives "plugin:window|...").
std::string command_key(std::string_view manifest, std::string_view command);

// Walks the capabilities in order and, within each, its permissions in order; a set stands
// for its members in stored order, recursively. Every command that a reached permission
// allows gets one grant for the capability's windows and web views from the local origin,
// and every command it denies one entry in the denied map; grants are appended, never
// merged. A permission reached with scope values gets the next scope id (from 1) on all of
// its grants; one that carries scope values but no command adds them to its service's
// global scope instead. Fails on a reference that names no manifest, permission or set, on
// a set that contains itself, and on a capability that names no window or web view.
std::expected<shell::AccessList, std::string> resolve_access(const ManifestMap& manifests,
                                                             std::span<const Capability> capabilities);

}  // namespace vexorant::config
