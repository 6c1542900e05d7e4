// The refusal texts of the Gemini cooldown: every one begins with a fixed prefix, by which
// the error classifier recognises them.
#pragma once

#include <string_view>

namespace vexorant::commands::gemini_circuit_breaker {

inline constexpr std::string_view gemini_cooldown_prefix = "Gemini service cooldown is active";

// Case-sensitive, anywhere in the text.
bool is_gemini_cooldown_error(std::string_view error);

}  // namespace vexorant::commands::gemini_circuit_breaker
