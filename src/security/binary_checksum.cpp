/*
 * Hashes an executable with SHA-256 and compares the result with the digest that the checksum
 * manifest gives for it. verify_binary_checksum takes the one manifest shared by the process, or
 * its load error, and hands it to check_binary_against, which finds the entry, compares the
 * digests and then does the same for the .dll entries, looked up in the executable's folder. The
 * first failure ends the check and is returned as text. The shared manifest is only read once
 * loaded, so callers on several threads need no lock.
 */
#include "security/binary_checksum.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "json/utf8.hpp"
#include "logger/log.hpp"
#include "security/log_target.hpp"
#include "security/quoted_path.hpp"
#include "security/sidecar_names.hpp"
#include "utils/path_presence.hpp"

namespace vexorant::security {

namespace fs = std::filesystem;

namespace {

// Lets unique_ptr free the digest context on the early returns of file_sha256_hex as well.
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Compares hex text without regard to ASCII case, because computed digests are lower-case while
// the manifest may hold "AB" for "ab". Differing lengths never match.
bool digests_match(std::string_view expected, std::string_view computed) {
  if (expected.size() != computed.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(expected[i]) != lower(computed[i])) return false;
  }
  return true;
}

// A name whose part after its last "." is "dll" in any case names a runtime library.
bool names_runtime_library(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  // Setting bit 0x20 turns 'D' (0x44) into 'd' (0x64) and leaves 'd' as it is; no other byte ends
  // up as 'd'.
  return extension.size() == 3 && (extension[0] | 0x20) == 'd' && (extension[1] | 0x20) == 'l' &&
         (extension[2] | 0x20) == 'l';
}

const std::expected<ChecksumManifest, std::string>& process_manifest() {
  // Filled once; concurrent first callers wait for the one load.
  static const auto* manifest =
      new std::expected<ChecksumManifest, std::string>(load_checksum_manifest(process_manifest_sources()));
  return *manifest;
}

}  // namespace

std::expected<std::string, std::string> file_sha256_hex(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::unexpected(fmt::format("Failed to open binary for checksum {}: {}", quoted_path(path),
                                       std::system_category().message(errno)));
  }
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return std::unexpected(
        fmt::format("Failed to read binary for checksum {}: {}", quoted_path(path), "SHA-256 is unavailable"));
  }
  std::array<char, 8192> block{};
  // The last read usually comes up short and sets the end-of-file state, yet its bytes still
  // count: a file of 10,000 bytes is hashed as 8192 and then 1808. That is why gcount() is used
  // and not the block size.
  while (in) {
    in.read(block.data(), block.size());
    if (in.bad()) {
      return std::unexpected(fmt::format("Failed to read binary for checksum {}: {}", quoted_path(path),
                                         std::system_category().message(errno)));
    }
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  std::string hex;
  // SHA-256 fills 32 bytes of the larger buffer, giving 64 digits. The zero padding matters: byte
  // 10 must become "0a", not "a".
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<void, std::string> check_binary_against(const ChecksumManifest& manifest, std::string_view tool,
                                                      const fs::path& path) {
  if (manifest.empty()) return {};
  const std::string suffixed = suffixed_sidecar_name(tool);
  const std::string* expected = manifest.find(suffixed);
  // The suffixed name takes precedence; the file's own name is tried only when that entry is
  // absent, and only if it is valid UTF-8.
  if (!expected && json::utf8::is_valid(path.filename().native())) expected = manifest.find(path.filename().native());
  if (!expected) return std::unexpected(fmt::format("Missing checksum entry for {}", suffixed));

  auto computed = file_sha256_hex(path);
  if (!computed) return std::unexpected(std::move(computed.error()));
  if (!digests_match(*expected, *computed)) {
    logger::error(log_target, "[System:Binary] Integrity mismatch binary={} error_code=CHECKSUM_MISMATCH", tool);
    return std::unexpected(
        fmt::format("Checksum mismatch for {}: expected {}, got {}", suffixed, *expected, *computed));
  }
  logger::info(log_target, "[System:Binary] Integrity ok binary={}", tool);

  // A bare name such as "tool" has no parent, which leaves no folder to look for the libraries in;
  // "./tool" does.
  if (!path.has_parent_path()) return std::unexpected(std::string("External binary path has no parent directory"));
  // Libraries are not tied to a tool in the manifest, so each listed one must be present and
  // match, whichever tool is being checked.
  for (const auto& [name, library_digest] : manifest.entries) {
    if (!names_runtime_library(name)) continue;
    const fs::path library = path.parent_path() / name;
    if (!utils::is_present(library)) {
      return std::unexpected(fmt::format("Missing checksum-covered runtime dependency {}", name));
    }
    auto library_computed = file_sha256_hex(library);
    if (!library_computed) return std::unexpected(std::move(library_computed.error()));
    if (!digests_match(library_digest, *library_computed)) {
      logger::error(log_target, "[System:Binary] Integrity mismatch dependency={} error_code=CHECKSUM_MISMATCH", name);
      return std::unexpected(
          fmt::format("Checksum mismatch for {}: expected {}, got {}", name, library_digest, *library_computed));
    }
  }
  return {};
}

std::expected<void, std::string> verify_binary_checksum(std::string_view tool, const fs::path& path) {
  const auto& manifest = process_manifest();
  // The error is copied, not moved, since later callers get the same stored result.
  if (!manifest) return std::unexpected(manifest.error());
  return check_binary_against(*manifest, tool, path);
}

}  // namespace vexorant::security
