// Permission identifiers and the manifests made of allow/deny pairs.
#include "config/permissions.hpp"

#include <algorithm>

namespace vexorant::config {

// Turns command names into permission identifiers and whole manifests. Both other functions spell
// identifiers through permission_identifier, so default members made by allow_identifiers match
// the keys that command_pair_manifest stores. The manifest builder copies default members
// unchecked.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier.append(command);
  // Starts after the prefix, so only the command is rewritten: "allow-" and "emit_to" give
  // "allow-emit-to".
  std::replace(identifier.begin() + static_cast<std::ptrdiff_t>(prefix.size()), identifier.end(), '_', '-');
  return identifier;
}

std::vector<std::string> allow_identifiers(std::span<const std::string_view> commands) {
  std::vector<std::string> identifiers;
  identifiers.reserve(commands.size());
  for (std::string_view command : commands) {
    identifiers.push_back(permission_identifier("allow-", command));
  }
  return identifiers;
}

Manifest command_pair_manifest(std::span<const std::string_view> commands,
                               std::span<const std::string> default_members) {
  Manifest manifest;
  manifest.default_set = PermissionSet{.identifier = std::string(kDefaultSetIdentifier),
                                       .description = {},
                                       .members = {default_members.begin(), default_members.end()}};
  for (std::string_view command : commands) {
    std::string allow = permission_identifier("allow-", command);
    std::string deny = permission_identifier("deny-", command);
    // The map key repeats the identifier. emplace keeps the first entry, so a repeated command, or
    // two that differ only in underscore against hyphen, still leaves one pair.
    manifest.permissions.emplace(allow, Permission{.identifier = allow, .allowed_commands = {std::string(command)}});
    manifest.permissions.emplace(deny, Permission{.identifier = deny, .denied_commands = {std::string(command)}});
  }
  return manifest;
}

}  // namespace vexorant::config
