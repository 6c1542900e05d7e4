// A fresh Ed25519 key pair that signs update packages in the form the updater reads: the
// public key as the configured key text, signatures as signature texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/ed25519_signer.hpp"

namespace vexorant::commands::updater::testing {

using KeyId = std::array<std::uint8_t, 8>;

inline constexpr KeyId kTestKeyId{0x5e, 0x1f, 0x00, 0xa2, 0x33, 0x9c, 0x41, 0x07};

class UpdateSigner {
 public:
  explicit UpdateSigner(KeyId key_id = kTestKeyId) : key_id_(key_id) {}

  const KeyId& key_id() const { return key_id_; }
  // Base64 of "<comment>\n<Base64 of "Ed", key id, public key>\n".
  std::string public_key_text() const;
  // Base64 of "<comment>\n<Base64 of "Ed", key id, signature>\n".
  std::string sign(std::string_view package) const;
  // The raw 64-byte signature.
  std::string raw_signature(std::string_view package) const { return key_.sign(package); }

 private:
  test_support::Ed25519Signer key_;
  KeyId key_id_;
};

// The two-line text form around `payload`, as keys and signatures use it.
std::string boxed_text(std::string_view comment, std::string_view tag, const KeyId& key_id, std::string_view payload);

}  // namespace vexorant::commands::updater::testing
