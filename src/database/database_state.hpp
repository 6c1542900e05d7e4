// The process-wide database handle: the data folder and the pool, stored once start-up
// has opened the database, and the accessors every other module reaches them through.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "database/pool.hpp"

namespace vexorant::database {

// The accessors' answer while nothing is stored, and for the rest of the run after
// opening the database failed.
inline constexpr std::string_view not_initialized_error = "Database not initialized";

struct DatabaseState {
  std::filesystem::path data_dir;
  Pool pool;
};

// Holds at most one DatabaseState. The lock is held only to put the state in or to copy
// a handle out, never across SQL or any other wait.
class DatabaseSlot {
 public:
  // Puts the state in, replacing and dropping any state already there.
  void store(DatabaseState state);

  std::expected<Pool, std::string> pool() const;
  std::expected<std::filesystem::path, std::string> data_dir() const;

 private:
  mutable std::mutex mutex_;
  std::optional<DatabaseState> state_;
};

// The one slot of this process, created on first use. Start-up fills it; it is never
// emptied afterwards.
DatabaseSlot& global_database_slot();

// A handle on the pool of the process's slot, or "Database not initialized".
std::expected<Pool, std::string> get_db_pool();
// The application data folder of the process's slot, or "Database not initialized".
std::expected<std::filesystem::path, std::string> get_data_dir();

}  // namespace vexorant::database
