// Looking up one member of an object by name, in a parsed value (nlohmann::json) and under
// a document cursor. Both answer nothing when the value is no object or has no member of
// that name, so that a walk down an answer of unknown shape tests each step only once.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/cursor.hpp"

namespace vexorant::json {

inline const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// A name given twice in the text counts by its last value, as a parsed value keeps it.
inline std::optional<Cursor> member(const Cursor& object, std::string_view name) {
  if (object.kind() != Kind::object) return std::nullopt;
  std::optional<Cursor> found;
  for (const Cursor entry : object.children()) {
    if (entry.key() == name) found = entry;
  }
  return found;
}

}  // namespace vexorant::json
