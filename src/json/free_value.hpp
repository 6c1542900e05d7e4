// Free JSON values (nlohmann::json) inside records: taken from a document, and written as
// text with the same escaping and float rules as records (object members by name).
#pragma once

#include <nlohmann/json.hpp>

#include "json/cursor.hpp"
#include "json/writer.hpp"

namespace vexorant::json {

// The value under the cursor; a name repeated in text keeps its last value.
nlohmann::json free_value(const Cursor& in);

// Writes any value without throwing: invalid UTF-8 is replaced, non-finite floats become
// null, object members come in name order.
void write_free_value(Writer& out, const nlohmann::json& value);

}  // namespace vexorant::json
