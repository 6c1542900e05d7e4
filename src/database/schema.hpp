// The database schema: five tables and six indexes, created when missing and otherwise
// left as they are (there is no schema version and no migration).
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "database/pool.hpp"

namespace vexorant::database {

// In the order they run: the tables, each after the tables it refers to, then the indexes.
extern const std::array<std::string_view, 11> schema_statements;

// Runs the schema statements one after another on the pool; the first failure ends the
// run with its error, and the statements after it are not run.
std::expected<void, std::string> initialize_schema(const Pool& pool);

}  // namespace vexorant::database
