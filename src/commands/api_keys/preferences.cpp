// Reading and writing one preference entry.
#include "commands/api_keys/preferences.hpp"

namespace vexorant::commands::api_keys {

// Runs single prepared statements on the caller's connection and opens no transaction, so a caller
// can group several of them in its own; SQL errors come back as text, apart from the case of no
// entry.
std::expected<std::optional<std::string>, std::string> read_preference(database::Connection& connection,
                                                                       std::string_view key) {
  auto statement = connection.prepare("SELECT value FROM preferences WHERE key = ?");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind(key); !bound) return std::unexpected(std::move(bound.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // A step without a row is a success holding an empty optional, which callers can tell from a
  // failed read.
  if (!*row) return std::optional<std::string>{};
  auto value = statement->column<std::string>(0);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<std::string>(std::move(*value));
}

std::expected<void, std::string> write_preference(database::Connection& connection, std::string_view key,
                                                  std::string_view value, std::int64_t updated_at) {
  // REPLACE works through the table's uniqueness rule: a row that conflicts on the key is removed
  // and the new one inserted, so value and time change together.
  auto written = connection.execute("INSERT OR REPLACE INTO preferences (key, value, updated_at) VALUES (?, ?, ?)", key,
                                    value, updated_at);
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

}  // namespace vexorant::commands::api_keys
