// A whole JSON text held to the record readers' rule on repeated names at every depth,
// not only inside the records that a reader knows: a text that reaches the program as a
// free value (a host's call line, whose arguments are read from the value later) would
// otherwise keep only the last of two members of one name, silently.
#pragma once

#include <optional>

#include "json/cursor.hpp"
#include "json/document.hpp"

namespace vexorant::json {

// The first member, in text order, whose name its object already holds: the
// duplicate-field error placed at that member's name. None when every name is unique.
std::optional<ReadError> find_repeated_member(const Document& doc);

}  // namespace vexorant::json
