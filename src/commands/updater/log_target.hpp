// The log target of the update commands' own lines.
#pragma once

#include <string_view>

namespace vexorant::commands::updater {

inline constexpr std::string_view log_target = "vexorant_lib::commands::updater";

}  // namespace vexorant::commands::updater
