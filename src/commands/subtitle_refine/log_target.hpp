// The log target of subtitle refinement.
#pragma once

#include <string_view>

namespace vexorant::commands::subtitle_refine {

inline constexpr std::string_view log_target = "vexorant_lib::commands::subtitle_refine";

}  // namespace vexorant::commands::subtitle_refine
