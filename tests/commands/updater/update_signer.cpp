// Test signing of update packages with OpenSSL.
#include "update_signer.hpp"

#include <openssl/evp.h>

#include <stdexcept>

#include "utils/base64.hpp"

namespace vexorant::commands::updater::testing {

std::string boxed_text(std::string_view comment, std::string_view tag, const KeyId& key_id, std::string_view payload) {
  std::string raw(tag);
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(payload);
  return utils::encode_base64(std::string(comment) + "\n" + utils::encode_base64(raw) + "\n");
}

UpdateSigner::UpdateSigner(KeyId key_id) : key_id_(key_id) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("Ed25519 key generation failed");
  key_ = key;
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  EVP_PKEY_get_raw_public_key(key, raw, &length);
  public_key_.assign(reinterpret_cast<const char*>(raw), length);
}

UpdateSigner::~UpdateSigner() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string UpdateSigner::public_key_text() const {
  return boxed_text("test release signing public key", "Ed", key_id_, public_key_);
}

std::string UpdateSigner::raw_signature(std::string_view package) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestSignInit(context, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_));
  unsigned char signature[64];
  std::size_t length = sizeof signature;
  EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(package.data()), package.size());
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<const char*>(signature), length);
}

std::string UpdateSigner::sign(std::string_view package) const {
  return boxed_text("signature of a test package", "Ed", key_id_, raw_signature(package));
}

}  // namespace vexorant::commands::updater::testing
