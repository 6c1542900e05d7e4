// The last-checked entry written after a successful key test.
#include "commands/api_keys/key_check_record.hpp"

#include <cstdint>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/api_keys/log_target.hpp"
#include "commands/api_keys/preferences.hpp"
#include "commands/api_keys/provider.hpp"
#include "database/transaction.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::api_keys {

namespace {

// What the check decided inside the transaction; writes only when the keys match.
std::expected<void, std::string> record_if_still_stored(database::Connection& connection, std::string_view provider,
                                                        std::string_view tested_key, const ApiKeyContext& context) {
  auto stored = read_preference(connection, preference_key(provider, key_field));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) {
    logger::info(log_target, "[API:Test] Skipping {} last_checked update because key is no longer configured",
                 provider);
    return {};
  }
  const auto plain = decrypt_api_key(provider, **stored, context);
  if (!plain) {
    logger::info(log_target, "[API:Test] Skipping {} last_checked update because stored key could not be read",
                 provider);
    return {};
  }
  if (*plain != tested_key) {
    logger::info(log_target, "[API:Test] Skipping {} last_checked update because stored key changed", provider);
    return {};
  }
  const std::int64_t now = context.unix_seconds();
  return write_preference(connection, preference_key(provider, last_checked_field), std::to_string(now), now);
}

}  // namespace

std::expected<void, std::string> record_api_key_check(std::string_view provider, std::string_view tested_key,
                                                      const ApiKeyContext& context) {
  auto pool = context.database->pool();
  if (!pool) return std::unexpected(std::move(pool.error()));
  return pool->run([&](database::Connection& connection) -> std::expected<void, std::string> {
    auto transaction = database::Transaction::begin(connection, database::TransactionMode::immediate);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto outcome = record_if_still_stored(connection, provider, tested_key, context);
    // A failed COMMIT or ROLLBACK still leaves no transaction behind: the Transaction
    // rolls back what is open when it goes, and the pool checks again on return.
    auto finished = outcome ? transaction->commit() : transaction->rollback();
    if (!finished) return std::unexpected(std::move(finished.error()));
    return outcome;
  });
}

}  // namespace vexorant::commands::api_keys
