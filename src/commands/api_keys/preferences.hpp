// The preference statements the key code runs, on a connection it already holds.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "database/connection.hpp"

namespace vexorant::commands::api_keys {

// The value of one entry, or none when there is no such entry.
std::expected<std::optional<std::string>, std::string> read_preference(database::Connection& connection,
                                                                       std::string_view key);

// Inserts the entry or replaces its value and time.
std::expected<void, std::string> write_preference(database::Connection& connection, std::string_view key,
                                                  std::string_view value, std::int64_t updated_at);

}  // namespace vexorant::commands::api_keys
