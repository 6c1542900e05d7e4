// Finding, verifying and reading the checksum manifest. The JSON is parsed only after the
// signature has been verified over its exact bytes.
#include "security/checksum_manifest.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "json/cursor.hpp"
#include "json/document.hpp"
#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "security/build_keys.hpp"
#include "security/ed25519.hpp"
#include "security/log_target.hpp"
#include "security/quoted_path.hpp"
#include "utils/base64.hpp"
#include "utils/path_presence.hpp"
#include "utils/process_paths.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::security {

namespace fs = std::filesystem;

namespace {

// Binary mode matters here: the signature covers the manifest's exact bytes, so nothing may be
// translated on the way in.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::system_category().message(errno));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::system_category().message(errno));
  return bytes;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, which the caller must test before
// doing arithmetic with it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each pair of digits into one byte, high digit first: "4f" becomes 4 * 16 + 15 = 79. Empty
// text gives empty bytes, so callers check the length they need.
std::expected<std::string, std::string> decode_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_digit(text[i]);
    const int low = hex_digit(text[i + 1]);
    if (high < 0 || low < 0) {
      // Names the first bad digit of the pair: "0g" at the start of the text reports position 1,
      // "g0" position 0.
      const std::size_t at = high < 0 ? i : i + 1;
      return std::unexpected(fmt::format("Invalid character {:?} at position {}", text[at], at));
    }
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// Accepts surrounding white space, then wants exactly 64 digits, which make the 32 bytes of an
// Ed25519 key. The length is settled before check_ed25519_public_key sees the bytes.
std::expected<std::string, std::string> prepare_public_key(std::string_view hex) {
  auto key = decode_hex(utils::trim_white_space(hex));
  if (!key) return std::unexpected("Invalid checksum public key: " + key.error());
  if (key->size() != 32) return std::unexpected(std::string("Invalid checksum public key length"));
  if (auto usable = check_ed25519_public_key(*key); !usable) {
    return std::unexpected("Invalid checksum public key: " + usable.error());
  }
  return key;
}

}  // namespace

// A linear, case-sensitive search. The result points into `entries`, so it holds only while the
// manifest lives and its entries are not changed; null means there is no such name.
const std::string* ChecksumManifest::find(std::string_view name) const {
  for (const auto& [file, digest] : entries) {
    if (file == name) return &digest;
  }
  return nullptr;
}

// Expects one flat object of file names to digest strings and keeps the order of its members. A
// digest's form is not checked here: a string that is not 64 hex digits is accepted and simply
// fails to match later.
std::expected<ChecksumManifest, std::string> visit_checksum_manifest(std::string_view text) {
  auto doc = json::Document::parse_borrowed(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  const json::Cursor root(*doc, doc->root());
  if (root.kind() != json::Kind::object) {
    return std::unexpected(
        json::error_text(root.invalid_type("a checksum manifest object with unique string keys").error(), *doc));
  }
  ChecksumManifest manifest;
  std::unordered_set<std::string_view> seen;
  for (const json::Cursor member : root.children()) {
    // A repeated name is an error, because find() would return the first entry and silently ignore
    // the second.
    if (!seen.insert(member.key()).second) {
      return std::unexpected(json::error_text(
          member.fail_at_key(fmt::format("duplicate checksum manifest entry: {}", member.key())).error(), *doc));
    }
    if (member.kind() != json::Kind::string) {
      return std::unexpected(json::error_text(member.invalid_type("a string").error(), *doc));
    }
    // Copies both strings, so the manifest does not depend on `doc` or `text` after the return.
    manifest.entries.emplace_back(std::string(member.key()), std::string(member.string()));
  }
  return manifest;
}

ManifestSources process_manifest_sources() {
  ManifestSources sources{.executable_folder = std::nullopt,
                          .working_folder = utils::working_folder(),
                          .public_key_hex = build::checksum_public_key_hex};
  // Without a known executable path the folder stays unset, and manifest_candidates then leaves
  // out its two places.
  if (auto exe = utils::executable_path(); exe && exe->has_parent_path())
    sources.executable_folder = exe->parent_path();
  return sources;
}

// The order is the priority, since load_checksum_manifest takes the first candidate that is
// present: the executable's folder comes before the working folder. With neither folder set the
// list is empty and loading reports that nothing was found.
std::vector<fs::path> manifest_candidates(const ManifestSources& sources) {
  std::vector<fs::path> candidates;
  if (sources.executable_folder) {
    candidates.push_back(*sources.executable_folder / "checksums.json");
    candidates.push_back(*sources.executable_folder / "resources" / "checksums.json");
  }
  if (sources.working_folder) {
    candidates.push_back(*sources.working_folder / "checksums.json");
    candidates.push_back(*sources.working_folder / "src-shell" / "checksums.json");
  }
  return candidates;
}

std::expected<ChecksumManifest, std::string> load_checksum_manifest(const ManifestSources& sources) {
  std::optional<fs::path> manifest_path;
  // The search stops at the first file present. If that one cannot be read or verified, loading
  // fails; it does not move on to the next candidate.
  for (const fs::path& candidate : manifest_candidates(sources)) {
    if (utils::is_present(candidate)) {
      manifest_path = candidate;
      break;
    }
  }
  if (!manifest_path) return std::unexpected(std::string("checksums.json not found"));
  // Logs a fixed marker in place of the real path.
  logger::info(log_target, "[System:Binary] Loading checksum manifest source={}", "[PATH]");

  auto manifest_bytes = read_bytes(*manifest_path);
  if (!manifest_bytes) {
    return std::unexpected(
        fmt::format("Failed to read checksums {}: {}", quoted_path(*manifest_path), manifest_bytes.error()));
  }
  // Works on a copy, as replace_extension changes the path in place: checksums.json gives
  // checksums.sig in the same folder.
  const fs::path signature_path = fs::path(*manifest_path).replace_extension("sig");
  auto signature_text = read_bytes(signature_path);
  // Bad encoding is turned into a read error, so that the block below reports both cases with the
  // signature's path.
  if (signature_text && !json::utf8::is_valid(*signature_text)) {
    signature_text = std::unexpected(std::string("stream did not contain valid UTF-8"));
  }
  if (!signature_text) {
    return std::unexpected(
        fmt::format("Failed to read checksum signature {}: {}", quoted_path(signature_path), signature_text.error()));
  }
  // Trimming allows for a line break at the end of the signature file. An Ed25519 signature is 64
  // bytes once decoded.
  auto signature = utils::decode_base64(utils::trim_white_space(*signature_text));
  if (!signature) return std::unexpected("Failed to decode checksum signature: " + signature.error());
  if (signature->size() != 64) {
    return std::unexpected(
        fmt::format("Invalid checksum signature format: expected 64 bytes, got {}", signature->size()));
  }
  auto public_key = prepare_public_key(sources.public_key_hex);
  if (!public_key) return std::unexpected(std::move(public_key.error()));
  // Verifies the bytes as read from disk, so even a change of white space in the manifest calls
  // for a new signature.
  if (auto verified = verify_ed25519(*public_key, *manifest_bytes, *signature); !verified) {
    return std::unexpected(checksum_signature_error(verified.error()));
  }
  // From here on an error means that the manifest was signed correctly but is not in the expected
  // form.
  auto manifest = visit_checksum_manifest(*manifest_bytes);
  if (!manifest) {
    return std::unexpected(
        fmt::format("Failed to parse checksums {}: {}", quoted_path(*manifest_path), manifest.error()));
  }
  return manifest;
}

std::string checksum_signature_error(std::string_view detail) {
  return fmt::format("Checksum manifest signature verification failed: {}", detail);
}

}  // namespace vexorant::security
