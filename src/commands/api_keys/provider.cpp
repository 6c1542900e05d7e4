// Provider ids and the names of their preference entries.
#include "commands/api_keys/provider.hpp"

#include <array>

#include <fmt/format.h>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::api_keys {

namespace {
// Turns a provider name into a known id and builds entry names from it. The name builders do not
// check their argument, so an id should pass validate_provider first.
constexpr std::array<std::string_view, 3> kProviderIds = {"gemini", "openai", "groq"};
}  // namespace

std::expected<std::string, std::string> validate_provider(std::string_view name) {
  std::string lowered = utils::to_lower(name);
  // The match is exact after lower-casing: "GROQ" gives "groq", while "groq " with a trailing
  // space is rejected.
  for (const std::string_view id : kProviderIds) {
    if (lowered == id) return lowered;
  }
  return std::unexpected(std::string(unsupported_provider_error));
}

std::string preference_key(std::string_view provider, std::string_view field) {
  return fmt::format("api_keys.{}.{}", provider, field);
}

std::pair<std::string, std::string> api_key_preference_keys(std::string_view provider) {
  return {preference_key(provider, key_field), preference_key(provider, last_checked_field)};
}

}  // namespace vexorant::commands::api_keys
