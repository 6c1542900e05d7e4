// A fresh Ed25519 key pair for the tests that check signatures: what the program trusts
// is its public key, what it checks is its signatures.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::test_support {

class Ed25519Signer {
 public:
  Ed25519Signer();
  ~Ed25519Signer();
  Ed25519Signer(const Ed25519Signer&) = delete;
  Ed25519Signer& operator=(const Ed25519Signer&) = delete;

  // The raw 32-byte public key.
  const std::string& public_key() const { return public_key_; }
  // The public key in 64 lowercase hexadecimal digits.
  const std::string& public_key_hex() const { return public_key_hex_; }
  // The raw 64-byte signature over `bytes`.
  std::string sign(std::string_view bytes) const;

 private:
  void* key_;  // EVP_PKEY
  std::string public_key_;
  std::string public_key_hex_;
};

}  // namespace vexorant::test_support
