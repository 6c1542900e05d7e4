// Write-ahead-log checkpoints through SQLite's checkpoint call.
#include "commands/api_keys/wal_checkpoint.hpp"

#include <sqlite3.h>

#include "commands/api_keys/log_target.hpp"
#include "database/sqlite_error.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::api_keys {

// `mode` picks how far SQLite goes once the frames are copied back. TRUNCATE also cuts the log
// file to zero bytes; RESTART leaves its size alone and makes the next writer start again at its
// beginning.
std::expected<WalCheckpointResult, std::string> run_wal_checkpoint(const database::Pool& pool, WalCheckpointMode mode) {
  const int sqlite_mode = mode == WalCheckpointMode::truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_RESTART;
  return pool.run([&](database::Connection& connection) -> std::expected<WalCheckpointResult, std::string> {
    int log = -1;
    int checkpointed = -1;
    // The null name asks for all attached databases rather than one. The two counts start at -1,
    // so a call that fails before writing them cannot pass for an empty log.
    const int rc = sqlite3_wal_checkpoint_v2(connection.handle(), nullptr, sqlite_mode, &log, &checkpointed);
    // SQLITE_BUSY is the pragma's busy = 1: the checkpoint ran as far as the readers and
    // writers of other connections let it.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
      // The text is built while the connection is still held, because SQLite keeps an error on its
      // connection just until a later call replaces it.
      return std::unexpected(database::detail::sqlite_error(connection.handle(), rc));
    }
    return WalCheckpointResult{rc == SQLITE_BUSY ? 1 : 0, log, checkpointed};
  });
}

void checkpoint_wal_after_key_change(const database::Pool& pool, std::string_view provider) {
  const auto truncated = run_wal_checkpoint(pool, WalCheckpointMode::truncate);
  // An error and a busy result both lead on to the second attempt; they differ in what is logged.
  if (truncated && truncated->busy == 0) return;
  if (truncated) {
    logger::warn(log_target,
                 "[API:Storage] WAL truncate checkpoint for {} API key was busy (busy={}, log={}, "
                 "checkpointed={}), trying RESTART",
                 provider, truncated->busy, truncated->log, truncated->checkpointed);
  } else {
    logger::warn(log_target, "[API:Storage] Failed to truncate WAL after changing {} API key, trying RESTART: {}",
                 provider, truncated.error());
  }

  // RESTART does not need to shorten the file, but it too waits for readers, so it can end busy
  // for the same reason as the first attempt.
  const auto restarted = run_wal_checkpoint(pool, WalCheckpointMode::restart);
  if (restarted && restarted->busy == 0) return;
  if (restarted) {
    logger::warn(log_target,
                 "[API:Storage] WAL restart checkpoint for {} API key was busy (busy={}, log={}, checkpointed={})",
                 provider, restarted->busy, restarted->log, restarted->checkpointed);
  } else {
    logger::warn(log_target, "[API:Storage] Failed to restart WAL checkpoint after changing {} API key: {}", provider,
                 restarted.error());
  }
}

}  // namespace vexorant::commands::api_keys
