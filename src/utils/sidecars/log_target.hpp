// The log target of the sidecar lookup and its failure reports.
#pragma once

#include <string_view>

namespace vexorant::utils {

inline constexpr std::string_view log_target = "vexorant_lib::utils";

}  // namespace vexorant::utils
