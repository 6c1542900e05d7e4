// The text forms of test update keys and signatures.
#include "update_signer.hpp"

#include "utils/base64.hpp"

namespace vexorant::commands::updater::testing {

// The inner Base64 covers tag, key id and payload as one run of bytes: a 64-byte signature makes 2
// + 8 + 64 = 74. The comment stays outside that run.
std::string boxed_text(std::string_view comment, std::string_view tag, const KeyId& key_id, std::string_view payload) {
  std::string raw(tag);
  // The size is passed because the id is binary: kTestKeyId holds a zero as its third byte.
  raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
  raw.append(payload);
  return utils::encode_base64(std::string(comment) + "\n" + utils::encode_base64(raw) + "\n");
}

std::string UpdateSigner::public_key_text() const {
  return boxed_text("test release signing public key", "Ed", key_id_, key_.public_key());
}

std::string UpdateSigner::sign(std::string_view package) const {
  return boxed_text("signature of a test package", "Ed", key_id_, raw_signature(package));
}

}  // namespace vexorant::commands::updater::testing
