// Ed25519 signature verification (RFC 8032) over a whole message.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vexorant::security {

// `public_key` is 32 raw bytes, `signature` 64 raw bytes. The error names what failed.
std::expected<void, std::string> check_ed25519_public_key(std::string_view public_key);
std::expected<void, std::string> verify_ed25519(std::string_view public_key, std::string_view message,
                                                std::string_view signature);

}  // namespace vexorant::security
