// Saving, deleting and reporting stored keys.
#include "commands/api_keys/key_commands.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "commands/api_keys/api_key_read.hpp"
#include "commands/api_keys/key_preview.hpp"
#include "commands/api_keys/log_target.hpp"
#include "commands/api_keys/preferences.hpp"
#include "commands/api_keys/provider.hpp"
#include "commands/api_keys/secret_cipher.hpp"
#include "commands/api_keys/secret_key_file.hpp"
#include "commands/api_keys/wal_checkpoint.hpp"
#include "database/transaction.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::api_keys {

namespace {

// Secure deletion overwrites the freed pages of a replaced or deleted key with zeros.
constexpr std::string_view kSecureDelete = "PRAGMA secure_delete = ON";

// Runs `changes(connection)` in a deferred transaction with secure deletion on, and
// commits. Any failure rolls the transaction back (the Transaction does so when it goes).
template <class Changes>
std::expected<void, std::string> change_in_transaction(const database::Pool& pool, Changes&& changes) {
  // The callback must report its failures through its return value: only a success reaches the
  // commit, and each early return destroys the open transaction.
  return pool.run([&](database::Connection& connection) -> std::expected<void, std::string> {
    auto transaction = database::Transaction::begin(connection, database::TransactionMode::deferred);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // This has to come before the changes, since it governs how they free their pages. The setting
    // belongs to the connection, so it is switched on again for every change; if that fails,
    // nothing is written.
    if (auto secure = connection.execute(kSecureDelete); !secure) return std::unexpected(std::move(secure.error()));
    if (auto changed = changes(connection); !changed) return std::unexpected(std::move(changed.error()));
    return transaction->commit();
  });
}

// An optional "+" or "-", then ASCII digits and nothing else, within 64 bits.
std::optional<std::int64_t> parse_decimal(std::string_view text) {
  // std::from_chars accepts a leading "-" but not a "+", so the plus is removed by hand. The digit
  // check after it refuses "+-5", which would otherwise be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that does not fit, so "12a" gives 12 with `end` at the
  // "a" and is refused here. Empty text and values beyond 64 bits come back as an error code.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The key is encrypted before any transaction opens, so a failure of the key file or the cipher
// leaves the stored entry as it was, and no transaction stays open during that work.
CommandReply<json::NoData> save_api_key(std::string_view provider, std::string_view key, const ApiKeyContext& context) {
  auto id = validate_provider(provider);
  if (!id) return std::unexpected(std::move(id.error()));
  auto pool = context.database->pool();
  if (!pool) return std::unexpected(std::move(pool.error()));
  const auto [key_entry, last_checked_entry] = api_key_preference_keys(*id);
  const std::int64_t now = context.unix_seconds();

  auto data_dir = context.database->data_dir();
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));
  auto secret_key = load_or_create_secret_key(*data_dir);
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));
  auto payload = encrypt_secret(key, *secret_key);
  if (!payload) return std::unexpected(std::move(payload.error()));

  logger::info(log_target, "[API:Save] Saving encrypted API key for {}", *id);
  auto saved = change_in_transaction(*pool, [&](database::Connection& connection) -> std::expected<void, std::string> {
    // Both changes share one transaction: a new key can never be stored next to the check time of
    // the key it replaced, and a failed delete also undoes the write.
    if (auto written = write_preference(connection, key_entry, *payload, now); !written) return written;
    // A newly saved key has never been tested.
    auto removed = connection.execute("DELETE FROM preferences WHERE key = ?", last_checked_entry);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  });
  if (!saved) return std::unexpected(std::move(saved.error()));

  // Comes after the commit, because a WAL checkpoint can only move committed pages into the
  // database file. The reply rests on the commit alone.
  checkpoint_wal_after_key_change(*pool, *id);
  return json::ApiResponse<json::NoData>::ok();
}

CommandReply<json::NoData> delete_api_key(std::string_view provider, const ApiKeyContext& context) {
  auto id = validate_provider(provider);
  if (!id) return std::unexpected(std::move(id.error()));
  auto pool = context.database->pool();
  if (!pool) return std::unexpected(std::move(pool.error()));

  logger::info(log_target, "[API:Delete] Deleting API key for {}", *id);
  const auto [key_entry, last_checked_entry] = api_key_preference_keys(*id);
  auto deleted =
      change_in_transaction(*pool, [&](database::Connection& connection) -> std::expected<void, std::string> {
        // Matching no row is no error in SQL, so deleting a key that was never saved also replies
        // with success. Both entries go in one statement, leaving no check time behind for a key
        // that is gone.
        auto removed = connection.execute("DELETE FROM preferences WHERE key IN (?, ?)", key_entry, last_checked_entry);
        if (!removed) return std::unexpected(std::move(removed.error()));
        return {};
      });
  if (!deleted) return std::unexpected(std::move(deleted.error()));

  checkpoint_wal_after_key_change(*pool, *id);
  return json::ApiResponse<json::NoData>::ok();
}

// Unlike read_api_key, this reports an unsupported provider or a failed database read as an error,
// so the caller can tell those apart from a key that is not there.
CommandReply<model::ApiKeyStatus> get_api_key_status(std::string_view provider, const ApiKeyContext& context) {
  auto id = validate_provider(provider);
  if (!id) return std::unexpected(std::move(id.error()));
  auto pool = context.database->pool();
  if (!pool) return std::unexpected(std::move(pool.error()));
  const auto [key_entry, last_checked_entry] = api_key_preference_keys(*id);

  // Two separate reads, as the status needs no consistent snapshot of both entries.
  auto stored = pool->run([&](database::Connection& connection) { return read_preference(connection, key_entry); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  auto last_checked_text =
      pool->run([&](database::Connection& connection) { return read_preference(connection, last_checked_entry); });
  if (!last_checked_text) return std::unexpected(std::move(last_checked_text.error()));

  model::ApiKeyStatus status;
  // Text that is not a plain number leaves the time unset instead of failing the whole status. The
  // time is filled in independently of whether the key below can be read.
  if (*last_checked_text) status.last_checked = parse_decimal(**last_checked_text);
  if (*stored) {
    // An entry that is present but cannot be decrypted does not count as configured and gives no
    // error reply; decrypt_api_key has logged the reason. Only the preview's prefix and suffix go
    // into the status, while the full plaintext ends with this block.
    if (const std::optional<std::string> plain = decrypt_api_key(*id, **stored, context)) {
      KeyPreview preview = api_key_preview(plain);
      status.configured = true;
      status.key_prefix = std::move(preview.prefix);
      status.key_suffix = std::move(preview.suffix);
    }
  }
  return json::ApiResponse<model::ApiKeyStatus>::ok(std::move(status));
}

}  // namespace vexorant::commands::api_keys
