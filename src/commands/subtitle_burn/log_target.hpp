// The log target of every line the burn-in code writes.
#pragma once

#include <string_view>

namespace vexorant::commands::subtitle_burn {

inline constexpr std::string_view log_target = "vexorant_lib::commands::subtitle_burn";

}  // namespace vexorant::commands::subtitle_burn
