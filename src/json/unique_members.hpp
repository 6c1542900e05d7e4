// Repeated member names in a parsed text, which a free value made from it would collapse
// to the last of them silently: over a whole text at every depth, or over the members of
// one object alone (a host's call envelope, whose arguments are left to their readers).
#pragma once

#include <optional>

#include "json/cursor.hpp"
#include "json/document.hpp"

namespace vexorant::json {

// The first member, in text order, whose name its object already holds: the
// duplicate-field error placed at that member's name. None when every name is unique.
std::optional<ReadError> find_repeated_member(const Document& doc);

// The same over the members of one object only; their values are not looked into. None
// for a value that is not an object.
std::optional<ReadError> find_repeated_name(const Cursor& object);

}  // namespace vexorant::json
