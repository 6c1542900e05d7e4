// Checking queries for the database tests.
#include "database_test_support.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <utility>

namespace vexorant::database::testing {

// Opens pools for the tests and runs checking queries whose results come back as text. Both
// column_texts overloads read through read_first_column, the pool one on a connection lent by run,
// and single_text adds a check for exactly one row. A failed query is a non-fatal failure followed
// by an empty result, so the calling test carries on. open_pool replaces the file and the acquire
// timeout in the options it is given and keeps the rest.
std::expected<Pool, std::string> open_pool(const std::filesystem::path& file, PoolOptions options) {
  options.file = file;
  options.acquire_timeout = std::chrono::milliseconds(200);
  return Pool::open(std::move(options));
}

namespace {

std::expected<std::vector<std::string>, std::string> read_first_column(Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    return std::unexpected(statement.error());
  }
  std::vector<std::string> texts;
  while (true) {
    auto row = statement->step();
    if (!row) {
      return std::unexpected(row.error());
    }
    if (!*row) {
      return texts;
    }
    // Text, integer or NULL: the checks compare what was stored, whatever its type.
    if (auto text = statement->column<std::optional<std::string>>(0)) {
      // A NULL is read successfully as an empty optional, so it ends here and not in the integer
      // branch.
      texts.push_back(text->value_or("NULL"));
      continue;
    }
    // Reached only when the value could not be read as text. If this fails too, the rows collected
    // so far are dropped.
    auto number = statement->column<std::int64_t>(0);
    if (!number) {
      return std::unexpected(number.error());
    }
    texts.push_back(std::to_string(*number));
  }
}

std::string only(const std::vector<std::string>& texts, std::string_view sql) {
  EXPECT_EQ(texts.size(), 1u) << sql;
  // The expectation above does not stop the function, so an empty list must not reach front().
  return texts.empty() ? std::string() : texts.front();
}

}  // namespace

std::vector<std::string> column_texts(Connection& connection, std::string_view sql) {
  auto texts = read_first_column(connection, sql);
  EXPECT_TRUE(texts.has_value()) << sql << ": " << texts.error();
  return texts.value_or(std::vector<std::string>{});
}

std::vector<std::string> column_texts(const Pool& pool, std::string_view sql) {
  auto texts = pool.run([&](Connection& connection) { return read_first_column(connection, sql); });
  EXPECT_TRUE(texts.has_value()) << sql << ": " << texts.error();
  return texts.value_or(std::vector<std::string>{});
}

std::string single_text(const Pool& pool, std::string_view sql) { return only(column_texts(pool, sql), sql); }

std::string single_text(Connection& connection, std::string_view sql) {
  return only(column_texts(connection, sql), sql);
}

}  // namespace vexorant::database::testing
