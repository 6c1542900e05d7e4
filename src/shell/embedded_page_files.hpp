// The page's files as the program carries them: each request path with its body compressed
// as one Brotli stream, and the content-security hashes of the shipped scripts. The table
// is generated when the program is built (src/page_files) and referenced, not copied.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::shell {

struct EmbeddedPageFiles {
  // Request path with its leading "/" -> the whole file as one Brotli stream.
  std::map<std::string_view, std::span<const std::uint8_t>, std::less<>> files;
  // "'sha256-<Base64 digest>'" of every script file, in path order.
  std::vector<std::string> global_script_hashes;
  // HTML page path -> the hashes of its inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;

  // The uncompressed body of a path, or nothing when the path is not in the table.
  std::expected<std::string, std::string> read(std::string_view path) const;
};

// Decompresses one Brotli stream; a damaged stream is an error, never a partial body.
std::expected<std::string, std::string> decompress_brotli(std::span<const std::uint8_t> compressed);

}  // namespace vexorant::shell
