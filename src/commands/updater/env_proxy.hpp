// The HTTP proxy that the update check, the download and the connectivity probe go
// through: found in the process environment afresh on every call. The address may carry
// credentials, so only whether one was found and where it came from is ever reported.
#pragma once

#include <optional>
#include <string>

#include "json/api_response.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::updater {

struct EnvProxy {
  // Trimmed of white space at both ends; absent when no variable gave an address.
  std::optional<std::string> url;
  // "env:" and the variable's name, or "none".
  std::string source;
  bool operator==(const EnvProxy&) const = default;
};

// Looks at HTTPS_PROXY, https_proxy, ALL_PROXY, all_proxy, HTTP_PROXY and http_proxy in
// this order; a variable that is unset, not valid UTF-8 or only white space is passed over.
EnvProxy proxy_from_env();

// The command: whether a proxy is set and its source, never the address. Never fails.
json::ApiResponse<model::UpdaterNetworkConfig> get_updater_network_config();

}  // namespace vexorant::commands::updater
