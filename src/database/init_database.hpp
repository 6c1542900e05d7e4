// Opening the database once per process: the data folder, the pool on "vexorant.db"
// with its pragmas, the schema, and the handle stored for everyone else.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "database/data_dir.hpp"
#include "database/database_state.hpp"
#include "database/pool.hpp"

namespace vexorant::database {

inline constexpr std::string_view database_file_name = "vexorant.db";

// Opens the pool on the folder's database file and creates the schema in it. A schema
// failure drops the pool again.
std::expected<Pool, std::string> open_database_pool(const std::filesystem::path& data_dir);

// Work on the freshly opened database that must finish before anything else in the
// process can reach it (start-up's recovery of interrupted work).
using BeforeStore = std::function<void(const Pool&)>;

// Resolves and creates the data folder, opens the pool, runs `before_store` on it and
// then stores the state in the slot. Any failure is returned unchanged and nothing is
// stored, so the accessors keep answering "Database not initialized".
std::expected<void, std::string> init_database(const DataDirResolver& resolve_data_dir, DatabaseSlot& slot,
                                               const BeforeStore& before_store = {});

}  // namespace vexorant::database
