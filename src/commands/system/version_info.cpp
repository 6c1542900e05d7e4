// The version report.
#include "commands/system/version_info.hpp"

#include <string>

#include "config/identity.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::system {

model::AppVersionInfo current_app_version() {
  // Makes an owned string of the trimmed text, since the reply needs two copies of it: the version
  // and the display version.
  const std::string version(utils::trim_white_space(config::kVersion));
  return {.version = version, .build_stamp = std::nullopt, .display_version = version};
}

json::ApiResponse<model::AppVersionInfo> get_app_version_info() {
  // Wraps the same record that current_app_version gives to callers inside the program.
  return json::ApiResponse<model::AppVersionInfo>::ok(current_app_version());
}

}  // namespace vexorant::commands::system
