// The shell services that only report facts: application identity ("plugin:app|…"),
// operating-system information ("plugin:os|…", never the host name) and path queries
// ("plugin:path|…"). None needs the display.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/invoke.hpp"

namespace vexorant::desktop {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string shell_version;
  std::filesystem::path app_data_dir;
};

// The answer of an app, os or path command, or nothing when `service` is not one of those
// three or the command is not one of theirs.
std::optional<shell::Answer> answer_info_command(std::string_view service, std::string_view command,
                                                 const nlohmann::json& args, const AppInfo& info);

}  // namespace vexorant::desktop
