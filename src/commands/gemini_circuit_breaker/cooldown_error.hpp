// The refusal texts of the Gemini cooldown: every one begins with a fixed prefix, by which
// the error classifier recognises them. Pure text work, without the breaker's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::gemini_circuit_breaker {

inline constexpr std::string_view gemini_cooldown_prefix = "Gemini service cooldown is active";

// Case-sensitive, anywhere in the text.
bool is_gemini_cooldown_error(std::string_view error);

// "Gemini service cooldown is active, skipping <label> for about <seconds>s."
std::string gemini_cooldown_refusal(std::string_view label, std::uint64_t remaining_seconds);

// The given refusal, or the fixed one for a request when the cooldown ended between the
// caller's two questions.
std::string gemini_cooldown_request_error(std::optional<std::string> message);

}  // namespace vexorant::commands::gemini_circuit_breaker
