// The log target of the model code: the migration of retired settings.
#pragma once

#include <string_view>

namespace vexorant::model {

inline constexpr std::string_view log_target = "vexorant_lib::models";

}  // namespace vexorant::model
