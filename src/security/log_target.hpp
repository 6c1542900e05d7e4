// The log target of the security code: the checksum checks of the sidecars.
#pragma once

#include <string_view>

namespace vexorant::security {

inline constexpr std::string_view log_target = "vexorant_lib::security";

}  // namespace vexorant::security
