// A test's view of a database file: a pool on it, and what its rows hold as text, for
// comparing what was stored whatever the column's type.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.hpp"

namespace vexorant::test_support {

// A pool on `file` with a short acquire wait, so that a test of a full pool ends quickly.
std::expected<database::Pool, std::string> open_pool(const std::filesystem::path& file,
                                                     database::PoolOptions options = {});

// The program's database in `data_dir` (its schema included) on a pool of one connection
// whose busy wait is `busy_wait`, so that a test of another connection's hold on the
// database meets each refusal quickly. The one connection is kept open for the test's
// length, and with it the shortened wait.
std::expected<database::Pool, std::string> open_database_with_busy_wait(const std::filesystem::path& data_dir,
                                                                        std::chrono::milliseconds busy_wait);

// The first column of every row of `sql` as text (integers in decimal, NULL as "NULL");
// an error fails the calling test.
std::vector<std::string> column_texts(database::Connection& connection, std::string_view sql);
std::vector<std::string> column_texts(const database::Pool& pool, std::string_view sql);

// Every row of `sql`, its columns as column_texts gives them, joined by "|".
std::vector<std::string> row_texts(const database::Pool& pool, std::string_view sql);

// The one text of a single-row, single-column query (NULL as "NULL"); another count of
// rows fails the calling test.
std::string single_text(const database::Pool& pool, std::string_view sql);
std::string single_text(database::Connection& connection, std::string_view sql);

// The first value `sql` reads from the database of a program whose data home is
// `data_home`, as text: "" when there is no row, and what went wrong when it could not be
// read, so that a comparison shows it.
std::string stored_text(const std::filesystem::path& data_home, const std::string& sql);

}  // namespace vexorant::test_support
