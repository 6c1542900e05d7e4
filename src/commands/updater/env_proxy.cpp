// Proxy discovery from the environment.
#include "commands/updater/env_proxy.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include "json/utf8.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::updater {

namespace {

// The order is the priority, and the search stops at the first usable entry.
constexpr std::array<std::string_view, 6> kProxyVariables{"HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                                                          "all_proxy",   "HTTP_PROXY",  "http_proxy"};

}  // namespace

EnvProxy proxy_from_env() {
  for (std::string_view name : kProxyVariables) {
    const char* raw = std::getenv(std::string(name).c_str());
    if (raw == nullptr) continue;
    const std::string_view value(raw);
    // An unusable value does not end the search. With HTTPS_PROXY set to two blanks and ALL_PROXY
    // to " proxy:8080 ", the result is "proxy:8080" with the source "env:ALL_PROXY". Whether the
    // text is a proper address is not checked here; build_updater does that for its own use.
    if (!json::utf8::is_valid(value)) continue;
    const std::string_view trimmed = utils::trim_white_space(value);
    if (trimmed.empty()) continue;
    return EnvProxy{std::string(trimmed), "env:" + std::string(name)};
  }
  return EnvProxy{std::nullopt, "none"};
}

json::ApiResponse<model::UpdaterNetworkConfig> get_updater_network_config() {
  EnvProxy proxy = proxy_from_env();
  // The address stays behind in the local `proxy`; only its presence and the source go into the
  // reply.
  return json::ApiResponse<model::UpdaterNetworkConfig>::ok(
      model::UpdaterNetworkConfig{proxy.url.has_value(), std::move(proxy.source)});
}

}  // namespace vexorant::commands::updater
