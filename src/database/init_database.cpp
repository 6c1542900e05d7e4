// The steps of opening the database and storing its handle.
#include "database/init_database.hpp"

#include <utility>

#include "database/log_target.hpp"
#include "database/schema.hpp"
#include "logger/log.hpp"

namespace vexorant::database {

// Brings the database up in a fixed order: find the folder, create it, open the pool, run the
// schema, run the caller's hook, and store the state last. Each step returns early with the error
// of the step that failed, so the slot is filled only after all of them succeeded. On a schema
// failure the local pool handle is dropped on return.
std::expected<Pool, std::string> open_database_pool(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / database_file_name;
  logger::info(log_target, "[DB:Init] Initializing database: {}", database_file_name);
  // The real path never goes into a log line.
  logger::info(log_target, "[DB:Init] Database path: {}", "[PATH]");

  PoolOptions options;
  options.file = file;
  auto pool = Pool::open(std::move(options));
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }

  logger::info(log_target, "[DB:Init] Initializing current schema...");
  if (auto schema = initialize_schema(*pool); !schema) {
    return std::unexpected(std::move(schema.error()));
  }
  logger::info(log_target, "[DB:Init] Database initialization completed successfully");
  return pool;
}

std::expected<void, std::string> init_database(const DataDirResolver& resolve_data_dir, DatabaseSlot& slot,
                                               const BeforeStore& before_store) {
  logger::info(log_target, "[DB:Init] Starting database initialization...");
  auto data_dir = resolve_data_dir();
  if (!data_dir) {
    return std::unexpected(std::move(data_dir.error()));
  }
  // Must come before the pool is opened, since SQLite creates a missing database file but not a
  // missing folder.
  if (auto created = create_data_dir(*data_dir); !created) {
    return std::unexpected(std::move(created.error()));
  }
  auto pool = open_database_pool(*data_dir);
  if (!pool) {
    return std::unexpected(std::move(pool.error()));
  }
  // Calling an empty std::function throws, hence the test. The hook returns nothing, so it cannot
  // stop the store by a result.
  if (before_store) {
    before_store(*pool);
  }
  slot.store(DatabaseState{std::move(*data_dir), std::move(*pool)});
  logger::info(log_target, "[DB:Init] Database instance stored in global state");
  return {};
}

}  // namespace vexorant::database
