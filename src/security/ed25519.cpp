/*
 * Checks raw Ed25519 keys and signatures through OpenSSL's EVP interface. Both public functions
 * first turn the key bytes into a key object with make_key, so a bad key fails the same way in
 * either. OpenSSL's objects sit in smart pointers, which free them on each return path, and
 * failures come back as text built by utils::openssl_error.
 */
#include "security/ed25519.hpp"

#include <openssl/evp.h>

#include <memory>

#include "utils/openssl_error.hpp"

namespace vexorant::security {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::expected<std::unique_ptr<EVP_PKEY, KeyFree>, std::string> make_key(std::string_view public_key) {
  std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()));
  if (!key) return std::unexpected(utils::openssl_error("not an Ed25519 public key"));
  return key;
}

}  // namespace

std::expected<void, std::string> check_ed25519_public_key(std::string_view public_key) {
  auto key = make_key(public_key);
  if (!key) return std::unexpected(std::move(key.error()));
  return {};
}

std::expected<void, std::string> verify_ed25519(std::string_view public_key, std::string_view message,
                                                std::string_view signature) {
  auto key = make_key(public_key);
  if (!key) return std::unexpected(std::move(key.error()));
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  // The digest argument stays null because Ed25519 does its own hashing and OpenSSL refuses a
  // separate digest for it.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->get()) != 1) {
    return std::unexpected(utils::openssl_error("signature check could not start"));
  }
  const int verdict =
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // Only 1 means a valid signature; an error can be negative, so a plain non-zero test would
  // accept it.
  if (verdict != 1) return std::unexpected(utils::openssl_error("signature does not match"));
  return {};
}

}  // namespace vexorant::security
