// The providers whose keys are stored ("openai", "groq", "gemini") and the names of
// their two preference entries: "api_keys.<provider>.key" holds the encrypted key,
// "api_keys.<provider>.last_checked" the Unix seconds of its last successful test.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vexorant::commands::api_keys {

inline constexpr std::string_view unsupported_provider_error = "Unsupported provider";

inline constexpr std::string_view key_field = "key";
inline constexpr std::string_view last_checked_field = "last_checked";

// The provider id of a name given by the page or a caller: the name fully lower-cased
// (not trimmed) when that is one of the three ids, else "Unsupported provider".
std::expected<std::string, std::string> validate_provider(std::string_view name);

// "api_keys.<provider>.<field>".
std::string preference_key(std::string_view provider, std::string_view field);

// The key entry's name and the last-checked entry's name, in that order.
std::pair<std::string, std::string> api_key_preference_keys(std::string_view provider);

}  // namespace vexorant::commands::api_keys
