// The log target of the Gemini circuit breaker.
#pragma once

#include <string_view>

namespace vexorant::commands::gemini_circuit_breaker {

inline constexpr std::string_view log_target = "vexorant_lib::commands::gemini_circuit_breaker";

}  // namespace vexorant::commands::gemini_circuit_breaker
