// The log target of the audio pre-analysis.
#pragma once

#include <string_view>

namespace vexorant::commands::pre_analysis {

inline constexpr std::string_view log_target = "vexorant_lib::commands::pre_analysis";

}  // namespace vexorant::commands::pre_analysis
