// AES-256-GCM encryption of stored keys with OpenSSL.
#include "commands/api_keys/secret_cipher.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "utils/base64.hpp"
#include "utils/openssl_error.hpp"
#include "utils/secure_random.hpp"

namespace vexorant::commands::api_keys {

namespace {

// Seals and opens short texts with OpenSSL's AES-256-GCM. Both directions get their context from
// gcm_context, which checks the key length and sets the nonce, and both rely on the same payload
// order of nonce, ciphertext and tag. Encryption builds that payload in one buffer and encodes it
// as Base64; decryption decodes it, cuts it at the same offsets and returns the plaintext only
// after the tag has been verified. The context is owned by a unique_ptr with this deleter, so an
// early return frees it too.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

unsigned char* bytes_of(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A context set up for AES-256-GCM with this key and nonce, for encryption or decryption.
std::expected<CipherContext, std::string> gcm_context(std::string_view secret_key, std::string_view nonce,
                                                      bool encrypt) {
  // OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter key would be
  // read past its end.
  if (secret_key.size() != secret_key_size) {
    return std::unexpected(
        fmt::format("Invalid key length: expected {} bytes, got {}", secret_key_size, secret_key.size()));
  }
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return std::unexpected(utils::openssl_error("Cannot create a cipher context"));
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The -1 in the last call keeps the direction set by the first.
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, bytes_of(secret_key), bytes_of(nonce), -1) != 1) {
    return std::unexpected(utils::openssl_error("Cannot set up AES-256-GCM"));
  }
  return context;
}

}  // namespace

std::expected<std::string, std::string> encrypt_secret(std::string_view plaintext, std::string_view secret_key) {
  // The EVP calls take lengths as int. The limit leaves room for the 28 bytes of nonce and tag, so
  // the whole payload fits in an int as well.
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - nonce_size - tag_size) {
    return std::unexpected(std::string("The text is too long to encrypt"));
  }
  // GCM breaks down when a nonce repeats under one key, so each call draws a new one and fails if
  // no random bytes are to be had.
  auto nonce = utils::secure_random_bytes(nonce_size);
  if (!nonce) return std::unexpected(std::move(nonce.error()));
  auto context = gcm_context(secret_key, *nonce, true);
  if (!context) return std::unexpected(std::move(context.error()));

  std::string payload = *nonce;
  // The full size is set before any pointer into the buffer is taken. A 20-byte key gives 48
  // bytes: nonce at 0 to 11, ciphertext at 12 to 31, tag at 32 to 47.
  payload.resize(nonce_size + plaintext.size() + tag_size);
  int written = 0;
  // Empty plaintext skips this step and leaves `written` at 0; the final step still produces a
  // tag, so an empty key can be stored.
  if (!plaintext.empty() && EVP_EncryptUpdate(context->get(), bytes_of(payload) + nonce_size, &written,
                                              bytes_of(plaintext), static_cast<int>(plaintext.size())) != 1) {
    return std::unexpected(utils::openssl_error("Encryption failed"));
  }
  int final_written = 0;
  // The tag exists only after the final step, so it is fetched last. GCM does not pad, hence the
  // check that the ciphertext is as long as the plaintext.
  if (EVP_EncryptFinal_ex(context->get(), bytes_of(payload) + nonce_size + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                          bytes_of(payload) + nonce_size + plaintext.size()) != 1) {
    return std::unexpected(utils::openssl_error("Encryption failed"));
  }
  return utils::encode_base64(payload);
}

std::expected<std::string, std::string> decrypt_secret(std::string_view encrypted, std::string_view secret_key) {
  auto payload = utils::decode_base64(encrypted);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // Fewer than 12 bytes cannot even supply the nonce. From 12 to 27 bytes the nonce is there but
  // the tag does not fit, and the later size check reports failed authentication.
  if (payload->size() < nonce_size) return std::unexpected(std::string(payload_too_short_error));
  const std::string_view bytes(*payload);
  auto context = gcm_context(secret_key, bytes.substr(0, nonce_size), false);
  if (!context) return std::unexpected(std::move(context.error()));

  // A payload without room for the tag cannot be authentic; it fails like an altered one.
  constexpr std::string_view authentication_failed =
      "Decryption failed: the encrypted text was altered, cut or made with another key";
  if (bytes.size() < nonce_size + tag_size) return std::unexpected(std::string(authentication_failed));
  const std::string_view ciphertext = bytes.substr(nonce_size, bytes.size() - nonce_size - tag_size);
  // A mutable copy, because the OpenSSL control call takes a non-const pointer.
  std::string tag(bytes.substr(bytes.size() - tag_size));

  std::string plaintext(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(context->get(), bytes_of(plaintext), &written, bytes_of(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return std::unexpected(utils::openssl_error("Decryption failed"));
  }
  int final_written = 0;
  // The final step compares the tag, so the tag must be set before it. Until it succeeds the bytes
  // in `plaintext` are unverified and must not leave this function.
  if (EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(context->get(), bytes_of(plaintext) + written, &final_written) != 1) {
    // Takes the failure off the thread's OpenSSL error queue, where a later, unrelated call could
    // otherwise report it.
    ERR_clear_error();
    return std::unexpected(std::string(authentication_failed));
  }
  if (!json::utf8::is_valid(plaintext)) {
    return std::unexpected(std::string("The decrypted text is not valid UTF-8"));
  }
  return plaintext;
}

bool is_encrypted_value(std::string_view stored) {
  // Even an empty key encrypts to 28 bytes, which is 40 characters, so 37 shuts out no real value.
  // This tests the form alone; whether the text opens under the key shows only in decrypt_secret.
  return stored.size() > 37 && utils::decode_base64(stored).has_value();
}

}  // namespace vexorant::commands::api_keys
