// The application's version as `get_app_version_info` reports it.
#pragma once

#include "json/api_response.hpp"
#include "model/command_replies.hpp"

namespace vexorant::commands::system {

// The configured version without surrounding white space, the same text as the display
// version, and no build stamp.
model::AppVersionInfo current_app_version();

json::ApiResponse<model::AppVersionInfo> get_app_version_info();

}  // namespace vexorant::commands::system
