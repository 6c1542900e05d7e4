// Random UUID text from 16 random bytes with the version and variant bits set.
#include "utils/random_uuid.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "utils/secure_random.hpp"

namespace vexorant::utils {

std::expected<std::string, std::string> random_uuid() {
  auto bytes = utils::secure_random_bytes(16);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  // Version 4 in the high nibble of byte 6, the RFC 4122 variant (10xx) in byte 8.
  (*bytes)[6] = static_cast<char>((static_cast<std::uint8_t>((*bytes)[6]) & 0x0F) | 0x40);
  (*bytes)[8] = static_cast<char>((static_cast<std::uint8_t>((*bytes)[8]) & 0x3F) | 0x80);

  constexpr std::string_view digits = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      id.push_back('-');
    }
    const auto byte = static_cast<std::uint8_t>((*bytes)[i]);
    id.push_back(digits[byte >> 4]);
    id.push_back(digits[byte & 0x0F]);
  }
  return id;
}

}  // namespace vexorant::utils
