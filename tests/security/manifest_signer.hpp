// A fresh Ed25519 key pair that signs checksum manifests written into a test folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::security::testing {

class ManifestSigner {
 public:
  ManifestSigner();
  ~ManifestSigner();
  ManifestSigner(const ManifestSigner&) = delete;
  ManifestSigner& operator=(const ManifestSigner&) = delete;

  // 64 hexadecimal digits.
  const std::string& public_key_hex() const { return public_key_hex_; }
  // The raw 64-byte signature over `bytes`.
  std::string sign(std::string_view bytes) const;
  // Writes `manifest` to `folder`/checksums.json and its Base64 signature (with a line
  // break after it) to `folder`/checksums.sig.
  void write(const std::filesystem::path& folder, std::string_view manifest) const;

 private:
  void* key_;  // EVP_PKEY
  std::string public_key_hex_;
};

}  // namespace vexorant::security::testing
