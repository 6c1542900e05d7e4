/*
 * Builds the cooldown refusal and recognises it again through one shared prefix, so both follow a
 * change of wording. The ignored failure kinds, however, spell out "cooldown is active" themselves
 * and must be kept in step.
 */
#include "commands/gemini_circuit_breaker/cooldown_error.hpp"

#include <fmt/format.h>

namespace vexorant::commands::gemini_circuit_breaker {

bool is_gemini_cooldown_error(std::string_view error) {
  return error.find(gemini_cooldown_prefix) != std::string_view::npos;
}

std::string gemini_cooldown_refusal(std::string_view label, std::uint64_t remaining_seconds) {
  return fmt::format("{}, skipping {} for about {}s.", gemini_cooldown_prefix, label, remaining_seconds);
}

std::string gemini_cooldown_request_error(std::optional<std::string> message) {
  if (message) return std::move(*message);
  return gemini_cooldown_refusal("request", 1);
}

}  // namespace vexorant::commands::gemini_circuit_breaker
