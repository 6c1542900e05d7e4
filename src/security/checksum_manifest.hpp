// The checksum manifest shipped beside the program: file names and the SHA-256 digests
// their files must have, signed with Ed25519. It is read only after its signature checks.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexorant::security {

struct ChecksumManifest {
  // File name and expected digest, as written, in the file's order.
  std::vector<std::pair<std::string, std::string>> entries;

  const std::string* find(std::string_view name) const;
  bool empty() const { return entries.empty(); }
};

// The JSON form: one object of unique names, each with a text value.
std::expected<ChecksumManifest, std::string> visit_checksum_manifest(std::string_view text);

// Where the manifest may lie and the key its signature must verify under.
struct ManifestSources {
  std::optional<std::filesystem::path> executable_folder;
  std::optional<std::filesystem::path> working_folder;
  std::string_view public_key_hex;
};

// The running program's folders and the key compiled into this build.
ManifestSources process_manifest_sources();

// The places in the order they are tried.
std::vector<std::filesystem::path> manifest_candidates(const ManifestSources& sources);

// The first present candidate, its signature verified, then parsed; or the first failure.
std::expected<ChecksumManifest, std::string> load_checksum_manifest(const ManifestSources& sources);

std::string checksum_signature_error(std::string_view detail);

}  // namespace vexorant::security
