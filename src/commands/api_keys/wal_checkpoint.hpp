// Checkpoints of the write-ahead log after a key was saved or deleted, so that the old
// key bytes do not linger in the log file once the change is in the database file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "database/pool.hpp"

namespace vexorant::commands::api_keys {

enum class WalCheckpointMode { truncate, restart };

// As SQLite's "PRAGMA wal_checkpoint" reports it.
struct WalCheckpointResult {
  std::int64_t busy = 0;          // non-zero: another connection kept the checkpoint from finishing
  std::int64_t log = 0;           // frames in the log file
  std::int64_t checkpointed = 0;  // frames copied back into the database
  bool operator==(const WalCheckpointResult&) const = default;
};

// Runs one checkpoint of every database of a pooled connection. Blocks, up to the busy
// wait, while other connections hold locks.
std::expected<WalCheckpointResult, std::string> run_wal_checkpoint(const database::Pool& pool, WalCheckpointMode mode);

// A truncating checkpoint, then a restarting one when the first was busy or failed.
// Busy results and failures are logged as warnings and go no further: the key change
// they follow is already committed.
void checkpoint_wal_after_key_change(const database::Pool& pool, std::string_view provider);

}  // namespace vexorant::commands::api_keys
