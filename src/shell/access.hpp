// The access check that every page call passes before a router or service sees it: the
// command key must have a grant that matches the calling window or web view and origin.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace vexorant::shell {

// Matches a whole label against a pattern where "*" stands for any run of characters
// and "?" for one character.
bool glob_match(std::string_view pattern, std::string_view text);

struct Grant {
  // Names an entry of the list's command scopes; the service that runs the command may
  // read it.
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  Origin origin = Origin::local;
  std::string remote_url_pattern;  // for remote grants: a glob over the caller's URL

  bool operator==(const Grant&) const = default;
};

// Values that a service reads to narrow what a granted command may do.
struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;

  bool operator==(const ScopeRecord&) const = default;
};

// Shell service commands are keyed "plugin:<service>|<command>"; application commands
// by their bare name.
inline constexpr std::string_view kServiceCommandPrefix = "plugin:";

struct AccessList {
  // Keys in byte-wise order; each key's grants in stored order.
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
  std::map<std::uint64_t, ScopeRecord> command_scopes;
  // By service key: scopes that apply to every command of that service.
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;
  // Set when the application ships a permission manifest of its own: its commands are then
  // checked like the services' commands. Without one only service commands are checked.
  bool has_app_manifest = true;

  bool operator==(const AccessList&) const = default;
};

// Succeeds with the grants that admit the call, or fails with
// "Command <key> not allowed by ACL". An unchecked application command (no manifest of
// the application's own) passes with no grants.
std::expected<std::vector<Grant>, std::string> check_access(const AccessList& list, const Invoke& call);

}  // namespace vexorant::shell
