// Test signing with OpenSSL.
#include "support/ed25519_signer.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include <fmt/format.h>

namespace vexorant::test_support {

// The key is made in a local and stored only once it exists; a throwing constructor runs no
// destructor, so nothing is left to free.
Ed25519Signer::Ed25519Signer() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  key_ = key;
  unsigned char raw[32];
  // Goes in as the room in the buffer and comes out as the bytes written.
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  public_key_.assign(reinterpret_cast<const char*>(raw), length);
  // Two digits a byte, zero padded: 0x0a gives "0a".
  for (std::size_t i = 0; i < length; ++i) public_key_hex_ += fmt::format("{:02x}", raw[i]);
}

Ed25519Signer::~Ed25519Signer() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string Ed25519Signer::sign(std::string_view bytes) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The digest stays null because Ed25519 hashes internally; it also takes the message in one
  // EVP_DigestSign call, not in pieces.
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<const char*>(signature), length);
}

}  // namespace vexorant::test_support
