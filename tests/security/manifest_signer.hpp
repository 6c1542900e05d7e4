// A fresh Ed25519 key pair that signs checksum manifests written into a test folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/ed25519_signer.hpp"

namespace vexorant::security::testing {

class ManifestSigner {
 public:
  // 64 hexadecimal digits.
  const std::string& public_key_hex() const { return key_.public_key_hex(); }
  // The raw 64-byte signature over `bytes`.
  std::string sign(std::string_view bytes) const { return key_.sign(bytes); }
  // Writes `manifest` to `folder`/checksums.json and its Base64 signature (with a line
  // break after it) to `folder`/checksums.sig.
  void write(const std::filesystem::path& folder, std::string_view manifest) const;

 private:
  test_support::Ed25519Signer key_;
};

}  // namespace vexorant::security::testing
