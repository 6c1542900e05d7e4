// Helpers shared by the database tests: small queries for checking what is stored, and
// the shared temporary folder and log capture.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "database/pool.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database::testing {

using vexorant::test_support::LogCapture;
using vexorant::test_support::TempDir;

// A pool on `file` with a short acquire wait, so that a test of a full pool ends quickly.
std::expected<Pool, std::string> open_pool(const std::filesystem::path& file, PoolOptions options = {});

// The first column of every row of `sql` as text (integers in decimal, NULL as "NULL");
// an error fails the calling test.
std::vector<std::string> column_texts(Connection& connection, std::string_view sql);
std::vector<std::string> column_texts(const Pool& pool, std::string_view sql);
// The one text of a single-row, single-column query (NULL as "NULL").
std::string single_text(const Pool& pool, std::string_view sql);
std::string single_text(Connection& connection, std::string_view sql);

}  // namespace vexorant::database::testing
