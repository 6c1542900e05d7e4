// The masked preview of a stored key that the settings show: a key of 17 characters or
// more shows its first 8 and last 8, one of 5 to 16 its first 4, a shorter one nothing.
// Characters are Unicode scalar values, not bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::commands::api_keys {

struct KeyPreview {
  std::optional<std::string> prefix;
  std::optional<std::string> suffix;
  bool operator==(const KeyPreview&) const = default;
};

KeyPreview api_key_preview(const std::optional<std::string>& key);

}  // namespace vexorant::commands::api_keys
