/*
 * Runs SQL against a database file and hands the rows back as strings. The text helpers share one
 * path: read_rows steps the statement and returns rows or an error, checked turns an error into a
 * test failure and an empty list, and only asks for exactly one row. Overloads that take a pool
 * borrow a connection through Pool::run for one query, while those that take a connection run on
 * the caller's own. stored_text stands apart: it opens a connection by path and puts an open or
 * prepare error into the string it returns.
 */
#include "support/database_rows.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "database/init_database.hpp"
#include "database/schema.hpp"

namespace vexorant::test_support {
namespace {

// The rows of `sql`, each row's first `columns` columns (all when none is given) as text,
// joined by "|".
std::expected<std::vector<std::string>, std::string> read_rows(database::Connection& connection, std::string_view sql,
                                                               std::optional<int> columns) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::string> rows;
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return rows;
    std::string line;
    const int count = columns.value_or(statement->column_count());
    for (int i = 0; i < count; ++i) {
      if (i > 0) line += "|";
      // Text, integer or NULL: the checks compare what was stored, whatever its type.
      if (auto text = statement->column<std::optional<std::string>>(i)) {
        line += text->value_or("NULL");
        continue;
      }
      // Reached when the value could not be read as text or NULL. A value that is no integer
      // either ends the whole read with an error, dropping the rows gathered so far. A row of 'a',
      // 7 and NULL becomes "a|7|NULL".
      auto number = statement->column<std::int64_t>(i);
      if (!number) return std::unexpected(number.error());
      line += std::to_string(*number);
    }
    rows.push_back(std::move(line));
  }
}

std::vector<std::string> checked(const std::expected<std::vector<std::string>, std::string>& rows,
                                 std::string_view sql) {
  // The streamed part runs only when the check fails, so error() is not called on a result that
  // holds rows.
  EXPECT_TRUE(rows.has_value()) << sql << ": " << rows.error();
  return rows.value_or(std::vector<std::string>{});
}

// EXPECT_EQ lets the test go on, so an empty list still needs an answer here: front() on it would
// be undefined.
std::string only(const std::vector<std::string>& texts, std::string_view sql) {
  EXPECT_EQ(texts.size(), 1u) << sql;
  return texts.empty() ? std::string() : texts.front();
}

}  // namespace

// Overwrites the file and the acquire wait in the caller's options; the other options pass through
// unchanged.
std::expected<database::Pool, std::string> open_pool(const std::filesystem::path& file, database::PoolOptions options) {
  options.file = file;
  options.acquire_timeout = std::chrono::milliseconds(200);
  return database::Pool::open(std::move(options));
}

std::expected<database::Pool, std::string> open_database_with_busy_wait(const std::filesystem::path& data_dir,
                                                                        std::chrono::milliseconds busy_wait) {
  auto pool = database::Pool::open({.file = data_dir / database::database_file_name,
                                    .max_connections = 1,
                                    .acquire_timeout = std::chrono::seconds(60)});
  if (!pool) return pool;
  if (auto schema = database::initialize_schema(*pool); !schema) return std::unexpected(schema.error());
  auto shortened = pool->run([&](database::Connection& connection) {
    return connection.execute("PRAGMA busy_timeout = " + std::to_string(busy_wait.count()));
  });
  if (!shortened) return std::unexpected(shortened.error());
  return pool;
}

std::vector<std::string> column_texts(database::Connection& connection, std::string_view sql) {
  return checked(read_rows(connection, sql, 1), sql);
}

std::vector<std::string> column_texts(const database::Pool& pool, std::string_view sql) {
  return checked(pool.run([&](database::Connection& connection) { return read_rows(connection, sql, 1); }), sql);
}

std::vector<std::string> row_texts(const database::Pool& pool, std::string_view sql) {
  return checked(pool.run([&](database::Connection& connection) { return read_rows(connection, sql, std::nullopt); }),
                 sql);
}

std::string single_text(const database::Pool& pool, std::string_view sql) { return only(column_texts(pool, sql), sql); }

std::string single_text(database::Connection& connection, std::string_view sql) {
  return only(column_texts(connection, sql), sql);
}

std::string stored_text(const std::filesystem::path& data_home, const std::string& sql) {
  auto connection = database::Connection::open(data_home / "app.vexorant.desktop" / "vexorant.db");
  if (!connection) return "open failed: " + connection.error();
  auto statement = connection->prepare(sql);
  if (!statement) return "prepare failed: " + statement.error();
  auto row = statement->step();
  if (!row || !*row) return "";
  return statement->column<std::string>(0).value_or("not text");
}

}  // namespace vexorant::test_support
