// Settings and system information.
#include "commands/system/settings_commands.hpp"

#include <string>

#include "commands/system/log_target.hpp"
#include "config/identity.hpp"
#include "json/reply_data.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::system {

// Builds a new record on each call, so a theme passed to update_settings does not show up here.
json::ApiResponse<model::AppSettings> get_settings() {
  return json::ApiResponse<model::AppSettings>::ok(
      model::AppSettings{.general = {.theme = {.mode = model::ThemeMode::system}}});
}

json::ApiResponse<json::NoData> update_settings(const model::AppSettings& settings) {
  // The text is built before the logger is called, so its cost is paid whatever the log level.
  logger::debug(log_target, "[Settings] Updating: {}", model::diagnostic_text(settings));
  // The reply does not depend on the content: no value is checked or refused.
  return json::ApiResponse<json::NoData>::ok();
}

json::ApiResponse<nlohmann::json> get_system_info() {
  return json::ApiResponse<nlohmann::json>::ok(json::system_info_value({
      .version = std::string(config::kVersion),
      .platform = std::string(config::kPlatform),
      .arch = std::string(config::kArch),
  }));
}

}  // namespace vexorant::commands::system
