// Capability resolution: references to permissions and sets become grants per command key.
#include "config/access_resolution.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "config/app_manifest.hpp"

namespace vexorant::config {

namespace {

// Turns capabilities into an access list in two steps. Each permission reference is first
// expanded, depth first through nested sets, into a flat list of permissions; each of these is
// then recorded as grants under command keys or as global scope values. The list and the scope
// counter live in one object for the whole run, so scope ids are unique across capabilities. The
// first failure ends the run and the partly filled list is dropped.
constexpr std::string_view kCoreServicePrefix = "core:";

std::string_view service_key(std::string_view manifest) {
  if (manifest.starts_with(kCoreServicePrefix)) manifest.remove_prefix(kCoreServicePrefix.size());
  return manifest;
}

// Both members point into the manifest map, which must stay alive and unchanged while these are in
// use.
struct Reached {
  std::string_view manifest;  // a key of the manifest map
  const Permission* permission;
};

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Appends the permissions that `reference` stands for; bare references are looked up in
// the manifest `home`. `trail` holds the sets being expanded.
std::expected<void, std::string> reach(const ManifestMap& manifests, std::string_view reference, std::string_view home,
                                       std::vector<Reached>& out, std::vector<std::string>& trail) {
  // Split at the last colon, because manifest names may contain one: "core:window:default" gives
  // manifest "core:window" and identifier "default".
  const std::size_t colon = reference.rfind(':');
  const std::string_view manifest_name = colon == std::string_view::npos ? home : reference.substr(0, colon);
  const std::string_view identifier = colon == std::string_view::npos ? reference : reference.substr(colon + 1);
  const auto manifest = manifests.find(manifest_name);
  if (manifest == manifests.end()) {
    return std::unexpected("permission " + in_quotes(reference) + " names the unknown manifest " +
                           in_quotes(manifest_name));
  }
  const PermissionSet* set = nullptr;
  // Sets are looked up before permissions, so a set hides a permission of the same name in its
  // manifest. Without a default set, the default identifier is still tried as an ordinary set and
  // then as a permission.
  if (identifier == kDefaultSetIdentifier && manifest->second.default_set) {
    set = &*manifest->second.default_set;
  } else if (const auto found = manifest->second.permission_sets.find(identifier);
             found != manifest->second.permission_sets.end()) {
    set = &found->second;
  }
  if (set != nullptr) {
    std::string full_name = manifest->first + ":" + std::string(identifier);
    // The trail holds only the sets on the current path. A set that contains itself, directly or
    // through others, is stopped here before the recursion becomes endless, while a set reached
    // twice along separate branches is allowed and yields its permissions twice.
    if (std::ranges::find(trail, full_name) != trail.end()) {
      return std::unexpected("permission set " + in_quotes(full_name) + " contains itself");
    }
    trail.push_back(std::move(full_name));
    // Bare member names belong to the manifest that holds the set, not to the one where the
    // expansion began. On failure the trail is left as it is, since the caller discards it.
    for (const std::string& member : set->members) {
      if (auto reached = reach(manifests, member, manifest->first, out, trail); !reached) return reached;
    }
    trail.pop_back();
    return {};
  }
  const auto permission = manifest->second.permissions.find(identifier);
  if (permission == manifest->second.permissions.end()) {
    return std::unexpected("unknown permission " + in_quotes(reference));
  }
  out.push_back({manifest->first, &permission->second});
  return {};
}

void append(std::vector<nlohmann::json>& to, const std::vector<nlohmann::json>& values) {
  to.insert(to.end(), values.begin(), values.end());
}

class Resolution {
 public:
  explicit Resolution(const ManifestMap& manifests) : manifests_(manifests) {
    list_.has_app_manifest = manifests.contains(kAppManifestName);
  }

  std::expected<void, std::string> apply(const Capability& capability) {
    // One of the two lists is enough; only a capability with both empty is refused.
    if (capability.windows.empty() && capability.webviews.empty()) {
      return std::unexpected("capability " + in_quotes(capability.identifier) + " names no window or web view");
    }
    for (const CapabilityPermission& entry : capability.permissions) {
      std::vector<Reached> reached;
      std::vector<std::string> trail;
      if (auto found = reach(manifests_, entry.reference, kAppManifestName, reached, trail); !found) {
        return std::unexpected("capability " + in_quotes(capability.identifier) + ": " + found.error());
      }
      // The entry's own scope values go to every permission its reference reached, so values
      // written on a set apply to each member.
      for (const Reached& target : reached) {
        grant(capability, entry, target);
      }
    }
    return {};
  }

  // Moves the list out, so it is called once, after the last capability.
  shell::AccessList take() { return std::move(list_); }

 private:
  void grant(const Capability& capability, const CapabilityPermission& entry, const Reached& target) {
    const Permission& permission = *target.permission;
    // The scope is the entry's values followed by the permission's own, with duplicates kept.
    shell::ScopeRecord scope;
    append(scope.allow, entry.allow);
    append(scope.deny, entry.deny);
    if (permission.allowed_scope) append(scope.allow, *permission.allowed_scope);
    if (permission.denied_scope) append(scope.deny, *permission.denied_scope);
    const bool scoped = !scope.allow.empty() || !scope.deny.empty();
    const bool has_commands = !permission.allowed_commands.empty() || !permission.denied_commands.empty();

    if (!has_commands) {
      if (scoped) {
        // Finds the service's record or creates an empty one, so values from several permissions
        // add up under one service.
        const auto [global, inserted] = list_.global_scopes.try_emplace(std::string(service_key(target.manifest)));
        append(global->second.allow, scope.allow);
        append(global->second.deny, scope.deny);
      }
      return;
    }
    shell::Grant grant{.scope_id = std::nullopt,
                       .window_patterns = capability.windows,
                       .webview_patterns = capability.webviews,
                       .origin = shell::Origin::local,
                       .remote_url_pattern = {}};
    // One id covers all commands of this permission, allowed and denied. A permission without
    // scope values uses up no id: scoped, unscoped, scoped gives 1, none, 2.
    if (scoped) {
      grant.scope_id = next_scope_id_;
      list_.command_scopes.emplace(next_scope_id_++, std::move(scope));
    }
    for (const std::string& command : permission.allowed_commands) {
      list_.allowed[command_key(target.manifest, command)].push_back(grant);
    }
    for (const std::string& command : permission.denied_commands) {
      list_.denied[command_key(target.manifest, command)].push_back(grant);
    }
  }

  const ManifestMap& manifests_;
  shell::AccessList list_;
  std::uint64_t next_scope_id_ = 1;
};

}  // namespace

std::string command_key(std::string_view manifest, std::string_view command) {
  // Application commands have no service prefix, so their keys are the plain names used by the
  // command router.
  if (manifest == kAppManifestName) return std::string(command);
  std::string key(shell::kServiceCommandPrefix);
  key.append(service_key(manifest)).append("|").append(command);
  return key;
}

std::expected<shell::AccessList, std::string> resolve_access(const ManifestMap& manifests,
                                                             std::span<const Capability> capabilities) {
  Resolution resolution(manifests);
  for (const Capability& capability : capabilities) {
    if (auto applied = resolution.apply(capability); !applied) return std::unexpected(applied.error());
  }
  return resolution.take();
}

}  // namespace vexorant::config
