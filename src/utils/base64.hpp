// Standard Base64 (RFC 4648 alphabet, "=" padding) with a strict decoder: the only text
// accepted for a byte string is the one the encoder writes for it. Padding is required,
// the bits after the last symbol must be zero, and white space or any other symbol is
// refused. Stored keys depend on this: a text that decodes is exactly the one stored.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vexorant::utils {

// `bytes` holds raw bytes.
std::string encode_base64(std::string_view bytes);

// The raw bytes, or why the text is not canonical Base64. Error texts name offsets,
// never the text's content.
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace vexorant::utils
