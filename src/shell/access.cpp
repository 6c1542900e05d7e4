// Command access check.
#include "shell/access.hpp"

#include <algorithm>

namespace vexorant::shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard matching with one backtrack point for the last "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: that star takes one more character and matching restarts behind it.
      // With "*ab" on "aab" the star first takes nothing, fails on the second "a", then takes one
      // "a" and the rest matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, and leftover stars can stand for nothing: "main*" matches "main".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns, [label](const std::string& pattern) { return glob_match(pattern, label); });
}

bool admits(const Grant& grant, const Invoke& call) {
  if (grant.origin != call.origin) {
    return false;
  }
  if (call.origin == Origin::remote && !glob_match(grant.remote_url_pattern, call.origin_url)) {
    return false;
  }
  // One matching label of either kind is enough; a grant with both pattern lists empty admits no
  // call.
  return any_match(grant.webview_patterns, call.webview_label) || any_match(grant.window_patterns, call.window_label);
}

}  // namespace

std::expected<std::vector<Grant>, std::string> check_access(const AccessList& list, const Invoke& call) {
  if (!list.has_app_manifest && !call.command.starts_with(kServiceCommandPrefix)) {
    return std::vector<Grant>{};
  }
  const std::string refusal = "Command " + call.command + " not allowed by ACL";
  // A denied key is refused before its allowed grants are looked up. The grants stored under the
  // denial are not compared with the call, so it holds for every window and origin.
  if (list.denied.contains(call.command)) {
    return std::unexpected(refusal);
  }
  const auto found = list.allowed.find(call.command);
  if (found == list.allowed.end()) {
    return std::unexpected(refusal);
  }
  std::vector<Grant> matching;
  std::ranges::copy_if(found->second, std::back_inserter(matching),
                       [&call](const Grant& grant) { return admits(grant, call); });
  if (matching.empty()) {
    return std::unexpected(refusal);
  }
  return matching;
}

}  // namespace vexorant::shell
