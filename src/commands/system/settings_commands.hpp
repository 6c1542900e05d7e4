// The settings and system-information commands. They keep no state and touch no file or
// database: the settings are the fixed record with the "system" theme, new settings are
// only logged (at debug level), and the system information is fixed when the program is
// built.
#pragma once

#include <nlohmann/json.hpp>

#include "json/api_response.hpp"
#include "model/app_settings.hpp"

namespace vexorant::commands::system {

json::ApiResponse<model::AppSettings> get_settings();
json::ApiResponse<json::NoData> update_settings(const model::AppSettings& settings);
// `arch`, `platform`, `version`, as a JSON object (members in name order).
json::ApiResponse<nlohmann::json> get_system_info();

}  // namespace vexorant::commands::system
