// `probe_updater_connectivity`: one plain GET of the release manifest through the proxy
// the updater would use, reported to the page whatever happens. The answer's body is
// never read. With a proxy set, no text of a failure reaches the reply or the log, since
// the proxy's own texts may name it.
#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "http/error.hpp"
#include "json/api_response.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::updater {

inline constexpr std::uint64_t kProbeTimeoutMs = 15000;

// Always a success envelope; a failed probe has `ok` false. `stop` (the program's) ends
// the request in flight at once, as a failed probe.
json::ApiResponse<model::UpdaterConnectivityProbe> probe_updater_connectivity(std::stop_token stop = {});

// The fixed "Connectivity probe failed while using configured proxy" with a proxy set,
// else the error's text.
std::string probe_error_message(const http::Error& error, bool proxy_set);
// Empty with a proxy set, else the error's text followed by its causes.
std::vector<std::string> probe_error_chain(const http::Error& error, bool proxy_set);

}  // namespace vexorant::commands::updater
