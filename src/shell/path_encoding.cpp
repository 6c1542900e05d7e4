// Percent-encoding of paths.
#include "shell/path_encoding.hpp"

#include "utils/ascii.hpp"

namespace vexorant::shell {

namespace {

// Converts path bytes to percent escapes and back, one byte at a time and without regard to UTF-8
// sequences. This helper gives the decoder a digit's value in either letter case, or -1, which
// makes the whole decode fail.
int hex_value(char c) {
  if (utils::is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode_path(std::string_view path) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Where char is signed, a byte such as 0xC3 would be negative and index outside kHex;
    // unsigned, it gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if (utils::is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::optional<std::string> percent_decode_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

}  // namespace vexorant::shell
