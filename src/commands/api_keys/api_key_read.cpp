// Reading and decrypting a stored key.
#include "commands/api_keys/api_key_read.hpp"

#include "commands/api_keys/log_target.hpp"
#include "commands/api_keys/preferences.hpp"
#include "commands/api_keys/provider.hpp"
#include "commands/api_keys/secret_cipher.hpp"
#include "commands/api_keys/secret_key_file.hpp"
#include "logger/log.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::api_keys {

namespace {

// Each of the three steps can fail with its own text, which is handed on unchanged so that the
// caller's warning can name the reason.
std::expected<std::string, std::string> decrypt_with_installation_key(std::string_view stored,
                                                                      const ApiKeyContext& context) {
  auto data_dir = context.database->data_dir();
  if (!data_dir) return std::unexpected(std::move(data_dir.error()));
  auto secret_key = load_or_create_secret_key(*data_dir);
  if (!secret_key) return std::unexpected(std::move(secret_key.error()));
  return decrypt_secret(stored, *secret_key);
}

}  // namespace

std::optional<std::string> decrypt_api_key(std::string_view provider, std::string_view stored,
                                           const ApiKeyContext& context) {
  if (!is_encrypted_value(stored)) {
    // A blank entry counts as no key and stays silent; only a value with real content that is not
    // in encrypted form earns the warning.
    if (!utils::is_blank(stored)) {
      logger::warn(log_target, "[API:Get] Refusing to use plaintext API key for {}", provider);
    }
    return std::nullopt;
  }
  auto plaintext = decrypt_with_installation_key(stored, context);
  if (!plaintext) {
    logger::warn(log_target, "[API:Get] Failed to decrypt API key for {}: {}", provider, plaintext.error());
    return std::nullopt;
  }
  return std::move(*plaintext);
}

// Uses the validated id instead of the caller's spelling for both the entry name and the log
// lines.
std::optional<std::string> read_api_key(std::string_view provider, const ApiKeyContext& context) {
  auto id = validate_provider(provider);
  if (!id) return std::nullopt;
  auto pool = context.database->pool();
  if (!pool) return std::nullopt;
  const std::string key_entry = preference_key(*id, key_field);
  // Only the SQL runs inside the pool call; decryption, which needs the key file, comes after it
  // and does not hold the connection.
  auto stored = pool->run([&](database::Connection& connection) { return read_preference(connection, key_entry); });
  // Two layers are tested here: the outer one is a failed read, the inner one a missing entry.
  // Both end as none.
  if (!stored || !*stored) return std::nullopt;
  return decrypt_api_key(*id, **stored, context);
}

}  // namespace vexorant::commands::api_keys
