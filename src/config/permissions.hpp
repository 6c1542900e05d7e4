// Permission manifests: the vocabulary in which capabilities say what the page may call.
// A manifest names permissions (commands allowed or denied, optional scope values) and
// sets of them; the map of manifests holds the application's own, the shell core's and
// one per shell service.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::config {

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<std::vector<nlohmann::json>> allowed_scope;
  std::optional<std::vector<nlohmann::json>> denied_scope;
  // Target platforms the permission is limited to; absent means every platform.
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint32_t> version;

  bool operator==(const Permission&) const = default;
};

// Members name permissions or sets: bare identifiers inside their own manifest,
// "<manifest>:<identifier>" across manifests.
struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;

  bool operator==(const PermissionSet&) const = default;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::optional<nlohmann::json> global_scope_schema;
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, PermissionSet, std::less<>> permission_sets;

  bool operator==(const Manifest&) const = default;
};

// By manifest name, in byte-wise order.
using ManifestMap = std::map<std::string, Manifest, std::less<>>;

// The identifier of the default set that every manifest may carry; "<manifest>:default"
// names it.
inline constexpr std::string_view kDefaultSetIdentifier = "default";

// "allow-" or "deny-" followed by the command with each underscore written as a hyphen:
// ("allow-", "set_title_bar_style") gives "allow-set-title-bar-style".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// The manifest of a service whose every command has exactly an "allow-" permission that
// allows it and a "deny-" permission that denies it. Its default set holds
// `default_members`, permission identifiers in their stored order.
Manifest command_pair_manifest(std::span<const std::string_view> commands,
                               std::span<const std::string> default_members);

// The "allow-" identifiers of `commands`, in their order: default sets are written this way.
std::vector<std::string> allow_identifiers(std::span<const std::string_view> commands);

}  // namespace vexorant::config
