// The log targets of the logger itself and of the application as a whole: the start-up
// steps (the setup hook, the database start) write under the application's own name.
#pragma once

#include <string_view>

namespace vexorant::logger {

inline constexpr std::string_view log_target = "vexorant_lib::logger";

inline constexpr std::string_view app_log_target = "vexorant";

}  // namespace vexorant::logger
