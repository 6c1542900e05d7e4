// The encrypted text of a stored key: standard Base64 of a 12-byte random nonce, the
// AES-256-GCM ciphertext of the key's UTF-8 bytes (no associated data) and the 16-byte
// tag. A key of n bytes gives 28 + n bytes, 4 × ⌈(28 + n) / 3⌉ characters of text.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vexorant::commands::api_keys {

inline constexpr std::size_t secret_key_size = 32;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;

inline constexpr std::string_view payload_too_short_error = "Encrypted payload is too short";

// Encrypts under a fresh nonce, so the same key gives a different text every time.
// `secret_key` holds the 32 raw bytes of the installation's key.
std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext, std::string_view secret_key);

// The plaintext, or why the text cannot be trusted: not canonical Base64, too short,
// altered, cut or made under another key, or not UTF-8 once decrypted. No error text
// holds any part of the text or of the plaintext.
std::expected<std::string, std::string> decrypt_secret(std::string_view encrypted, std::string_view secret_key);

// Whether a stored text is in the encrypted form: longer than 37 bytes and canonical
// Base64. Anything else is a plaintext value, which is never used.
bool is_encrypted_value(std::string_view stored);

}  // namespace vexorant::commands::api_keys
