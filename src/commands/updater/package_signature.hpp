// The key that update packages are signed with, and the check of a package against it.
//
// Both the key and a signature are Base64 of a text of two lines, each ending with a line
// feed: a free comment line, then a Base64 line holding the algorithm tag "Ed", the
// signer's 8-byte key identifier and the payload (the 32-byte Ed25519 public key, or the
// 64-byte Ed25519 signature of the whole package). A signature names the key that made
// it, so a package signed by another key is refused before the signature is computed.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexorant::commands::updater {

struct UpdateKey {
  std::array<std::uint8_t, 8> key_id{};
  std::string public_key;  // 32 raw bytes
  bool operator==(const UpdateKey&) const = default;
};

// Reads the configured key text. The error says what is wrong, never the text.
std::expected<UpdateKey, std::string> parse_update_key(std::string_view text);

// Checks `package` (raw bytes) against `signature`, the manifest's signature text.
std::expected<void, std::string> verify_package_signature(const UpdateKey& key, std::string_view package,
                                                          std::string_view signature);

}  // namespace vexorant::commands::updater
