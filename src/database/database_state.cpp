// The database slot and its accessors.
#include "database/database_state.hpp"

#include <utility>

namespace vexorant::database {

void DatabaseSlot::store(DatabaseState state) {
  std::optional<DatabaseState> previous;
  {
    std::lock_guard lock(mutex_);
    previous = std::exchange(state_, std::move(state));
  }
  // A replaced pool (if this was its last handle) closes here, outside the lock.
}

std::expected<Pool, std::string> DatabaseSlot::pool() const {
  std::lock_guard lock(mutex_);
  if (!state_) {
    return std::unexpected(std::string(not_initialized_error));
  }
  return state_->pool;
}

std::expected<std::filesystem::path, std::string> DatabaseSlot::data_dir() const {
  std::lock_guard lock(mutex_);
  if (!state_) {
    return std::unexpected(std::string(not_initialized_error));
  }
  return state_->data_dir;
}

DatabaseSlot& global_database_slot() {
  static DatabaseSlot slot;
  return slot;
}

std::expected<Pool, std::string> get_db_pool() { return global_database_slot().pool(); }

std::expected<std::filesystem::path, std::string> get_data_dir() { return global_database_slot().data_dir(); }

}  // namespace vexorant::database
