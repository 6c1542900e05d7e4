// The log target of every line the API-key code writes.
#pragma once

#include <string_view>

namespace vexorant::commands::api_keys {

inline constexpr std::string_view log_target = "vexorant_lib::commands::api_keys";

}  // namespace vexorant::commands::api_keys
