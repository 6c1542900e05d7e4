// Matching keys that make two recognitions of the same words comparable, and the fuzzy
// equality of two keys.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "commands/language_utils/chinese_script.hpp"

namespace vexorant::commands::language_utils {

// The key: Traditional characters made Simplified, white space and the punctuation that
// recognisers disagree on dropped, the rest fully lower-cased.
std::string normalize_for_match(std::string_view text, const ScriptConverter& t2s);

// The same with the shared Traditional-to-Simplified converter; fails only when that
// converter cannot be built.
std::expected<std::string, std::string> normalize_for_match(std::string_view text);

// Two keys match when neither is empty and one contains the other, or when both have at
// least 3 characters and their longest common subsequence covers at least 75 % of the
// shorter one.
bool texts_similar(std::string_view a, std::string_view b);

}  // namespace vexorant::commands::language_utils
