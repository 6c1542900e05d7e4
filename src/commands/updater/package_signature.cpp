// Reading the two-line key and signature texts and verifying with Ed25519.
#include "commands/updater/package_signature.hpp"

#include <algorithm>

#include "security/ed25519.hpp"
#include "utils/base64.hpp"

namespace vexorant::commands::updater {

namespace {

constexpr std::string_view kAlgorithmTag = "Ed";
constexpr std::size_t kKeyIdSize = 8;
// With the tag and key identifier in front, a key line decodes to 2 + 8 + 32 = 42 bytes and a
// signature line to 2 + 8 + 64 = 74.
constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

// The decoded second line without its tag: the signer's key identifier and the raw key or
// signature bytes.
struct Boxed {
  std::array<std::uint8_t, kKeyIdSize> key_id{};
  std::string payload;
};

// Opens a key or signature text whose payload has `payload_size` bytes; `what` names it.
std::expected<Boxed, std::string> unbox(std::string_view text, std::size_t payload_size, std::string_view what) {
  const auto decoded = utils::decode_base64(text);
  if (!decoded) return std::unexpected(std::string(what) + " is not Base64: " + decoded.error());
  const std::string_view lines(*decoded);
  const std::size_t first_end = lines.find('\n');
  // Exactly two line feeds are accepted, the second being the last character. In "c\nQUJD\n", of
  // size 7, they are at 1 and 6, which passes; "c\n" has no second one and fails, as does a third
  // line. The comment line's content is not looked at.
  if (first_end == std::string_view::npos || lines.empty() || lines.back() != '\n' ||
      lines.find('\n', first_end + 1) != lines.size() - 1) {
    return std::unexpected(std::string(what) + " is not two lines that each end with a line feed");
  }
  // Takes off the first line with its feed and the final feed: for size 7 and first_end 1 that
  // leaves 7 - 1 - 2 = 4 characters.
  const std::string_view encoded = lines.substr(first_end + 1, lines.size() - first_end - 2);
  const auto raw = utils::decode_base64(encoded);
  if (!raw) return std::unexpected(std::string(what) + " line is not Base64: " + raw.error());
  // The exact length is settled before anything is cut out, so the tag test, the copy of the
  // identifier and substr below stay within the text.
  if (raw->size() != kAlgorithmTag.size() + kKeyIdSize + payload_size) {
    return std::unexpected(std::string(what) + " has the wrong length");
  }
  if (!raw->starts_with(kAlgorithmTag))
    return std::unexpected(std::string(what) + " is not an Ed25519 " + std::string(what));
  Boxed boxed;
  std::copy_n(raw->begin() + static_cast<std::ptrdiff_t>(kAlgorithmTag.size()), kKeyIdSize, boxed.key_id.begin());
  boxed.payload = raw->substr(kAlgorithmTag.size() + kKeyIdSize);
  return boxed;
}

}  // namespace

std::expected<UpdateKey, std::string> parse_update_key(std::string_view text) {
  auto boxed = unbox(text, kPublicKeySize, "key");
  if (!boxed) return std::unexpected(std::move(boxed.error()));
  // A key of the right length can still be refused here, so an unusable one is reported when the
  // key is read and not at the first package.
  if (auto usable = security::check_ed25519_public_key(boxed->payload); !usable) {
    return std::unexpected("key: " + usable.error());
  }
  return UpdateKey{boxed->key_id, std::move(boxed->payload)};
}

std::expected<void, std::string> verify_package_signature(const UpdateKey& key, std::string_view package,
                                                          std::string_view signature) {
  auto boxed = unbox(signature, kSignatureSize, "signature");
  if (!boxed) return std::unexpected(std::move(boxed.error()));
  // Equal identifiers only show which key the signature claims; the decision about the package
  // bytes is made by the verification that follows.
  if (boxed->key_id != key.key_id) return std::unexpected(std::string("the package was signed with another key"));
  if (auto verified = security::verify_ed25519(key.public_key, package, boxed->payload); !verified) {
    return std::unexpected("package signature: " + verified.error());
  }
  return {};
}

}  // namespace vexorant::commands::updater
