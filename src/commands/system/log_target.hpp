// The log target of every line the system-service commands write.
#pragma once

#include <string_view>

namespace vexorant::commands::system {

inline constexpr std::string_view log_target = "vexorant_lib::commands::system";

}  // namespace vexorant::commands::system
