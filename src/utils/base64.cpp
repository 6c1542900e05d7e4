// The strict Base64 codec.
#include "utils/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace vexorant::utils {

namespace {

// Converts between bytes and Base64 text through 24-bit groups, each holding three bytes or four
// 6-bit symbols. The encoder indexes the alphabet, and the decoder looks symbols up in a table
// built from that same alphabet at compile time, so the two directions agree. Decoding stops at
// the first fault and returns its message in place of the bytes decoded so far.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotASymbol = 0xFF;

constexpr std::array<std::uint8_t, 256> kSymbolValues = [] {
  std::array<std::uint8_t, 256> values{};
  // Symbol values run from 0 to 63, so the marker cannot match one. An entry left at zero would
  // read as "A".
  values.fill(kNotASymbol);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return values;
}();

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    text += kAlphabet[group >> 18 & 0x3F];
    text += kAlphabet[group >> 12 & 0x3F];
    text += kAlphabet[group >> 6 & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: the single byte 0x4D makes the group 0x4D0000, whose
    // first two symbols are 19 and 16, giving "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    }
    text += kAlphabet[group >> 18 & 0x3F];
    text += kAlphabet[group >> 12 & 0x3F];
    text += rest == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    text += '=';
  }
  return text;
}

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // This also keeps the reads up to start + 3 within the text. Empty text passes and decodes to no
  // bytes.
  if (text.size() % 4 != 0) {
    return std::unexpected(fmt::format("Invalid Base64 length {}", text.size()));
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t start = 0; start < text.size(); start += 4) {
    const bool last_group = start + 4 == text.size();
    // Padding may end only the last group, as "xx==" or "xxx=".
    std::size_t padding = 0;
    if (last_group) {
      // An "=" in any other place is not counted here, so the symbol loop meets it and refuses it:
      // "TQ=x" fails at offset 2.
      padding = text[start + 3] == '=' ? (text[start + 2] == '=' ? 2 : 1) : 0;
    }
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const std::uint8_t value = kSymbolValues[static_cast<unsigned char>(text[start + k])];
      if (value == kNotASymbol) {
        if (text[start + k] == '=') {
          return std::unexpected(fmt::format("Invalid Base64 padding at offset {}", start + k));
        }
        return std::unexpected(fmt::format("Invalid Base64 symbol at offset {}", start + k));
      }
      group = group << 6 | value;
    }
    // Shifting puts the bytes where a full group has them. "TQ==" gives 0x4D0, then 0x4D0000, and
    // its low 16 bits are clear; "TR==" gives 0x4D1000 and is refused for the bit left over.
    group <<= 6 * padding;
    // The bits that a padded group does not use must be zero, or two texts would give
    // the same bytes.
    const std::uint32_t unused_bits = padding == 2 ? 0xFFFF : padding == 1 ? 0xFF : 0;
    if ((group & unused_bits) != 0) {
      return std::unexpected(fmt::format("Invalid Base64 trailing bits at offset {}", start + 3 - padding));
    }
    bytes += static_cast<char>(group >> 16 & 0xFF);
    if (padding < 2) bytes += static_cast<char>(group >> 8 & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

}  // namespace vexorant::utils
