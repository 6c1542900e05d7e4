#include "commands/gemini_circuit_breaker/cooldown_error.hpp"

namespace vexorant::commands::gemini_circuit_breaker {

bool is_gemini_cooldown_error(std::string_view error) {
  return error.find(gemini_cooldown_prefix) != std::string_view::npos;
}

}  // namespace vexorant::commands::gemini_circuit_breaker
