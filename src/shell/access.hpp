// The access check that every page call passes before a router or service sees it: the
// command key must have a grant that matches the calling window or web view and origin.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invoke.hpp"

namespace vexorant::shell {

// Matches a whole label against a pattern where "*" stands for any run of characters
// and "?" for one character.
bool glob_match(std::string_view pattern, std::string_view text);

struct Grant {
  std::optional<std::uint64_t> scope_id;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  Origin origin = Origin::local;
  std::string remote_url_pattern;  // for remote grants: a glob over the caller's URL
};

struct AccessList {
  // Keys in byte-wise order; each key's grants in stored order.
  std::map<std::string, std::vector<Grant>, std::less<>> allowed;
  std::map<std::string, std::vector<Grant>, std::less<>> denied;
};

// Succeeds with the grants that admit the call, or fails with
// "Command <key> not allowed by ACL".
std::expected<std::vector<Grant>, std::string> check_access(const AccessList& list, const Invoke& call);

}  // namespace vexorant::shell
