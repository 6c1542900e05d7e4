// The page's own log events (`log_frontend_event`): each report becomes one log line of a
// fixed shape, "[<area>] event=<name>" and the kept details, at the level the page asks
// for. The page cannot choose the area freely (six tags, else "App:Frontend"), cannot
// write long texts (event names and text values are cut to 80 characters) and cannot add
// details beyond twelve named fields; line breaks in what it sends are escaped by the
// logger, so a report never writes more than one line.
#pragma once

#include "json/api_response.hpp"
#include "model/command_requests.hpp"

namespace vexorant::commands::system {

// Writes the line under the system commands' log target; always succeeds.
json::ApiResponse<json::NoData> log_frontend_event(const model::FrontendLogEvent& event);

}  // namespace vexorant::commands::system
