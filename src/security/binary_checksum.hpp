// Checking a sidecar executable, and every runtime library the manifest lists beside it,
// against the signed checksum manifest before it may be run.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "security/checksum_manifest.hpp"

namespace vexorant::security {

// 64 lower-case hexadecimal digits, read in blocks of 8192 bytes.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& path);

// The check of one candidate against a loaded manifest.
std::expected<void, std::string> check_binary_against(const ChecksumManifest& manifest, std::string_view tool,
                                                      const std::filesystem::path& path);

// The same against the process's manifest, loaded on first use. A load failure is kept
// until the process ends and answers every check.
std::expected<void, std::string> verify_binary_checksum(std::string_view tool, const std::filesystem::path& path);

}  // namespace vexorant::security
