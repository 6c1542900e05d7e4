// The installation's secret key: 32 random bytes kept as 44 characters of Base64 in
// ".secrets_key" in the application data folder. Created on first use, never rewritten
// and never cached: every encryption and decryption reads the file again.
//
// The file is only ever seen whole. It is written under a temporary name (mode 0600),
// synced, and then linked into place, which fails when a key file is already there; so
// a crash leaves either no key file or a complete one, never an empty file that would
// refuse every later save, and an existing key is never overwritten.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vexorant::commands::api_keys {

inline constexpr std::string_view secret_key_file_name = ".secrets_key";
inline constexpr std::string_view invalid_secret_key_length_error = "Stored secret key has invalid length";

// The 32 raw bytes of the key in `data_dir`, creating the folder (0700) and the key file
// when they are missing. White space around the stored text is ignored. Error texts
// carry no path and no key bytes. Blocks on file work.
std::expected<std::string, std::string> load_or_create_secret_key(const std::filesystem::path& data_dir);

}  // namespace vexorant::commands::api_keys
