// The preview rule of stored keys.
#include "commands/api_keys/key_preview.hpp"

#include "utils/unicode_text.hpp"

namespace vexorant::commands::api_keys {

// Leaves at least one character hidden for a present, non-empty key: of 17 characters 16 are
// shown, of 16 or 5 the first 4, of 4 none.
KeyPreview api_key_preview(const std::optional<std::string>& key) {
  if (!key) return {};
  const std::size_t length = utils::count_characters(*key);
  if (length >= 17) {
    return {std::string(utils::first_characters(*key, 8)), std::string(utils::last_characters(*key, 8))};
  }
  if (length >= 5) {
    return {std::string(utils::first_characters(*key, 4)), std::nullopt};
  }
  return {};
}

}  // namespace vexorant::commands::api_keys
