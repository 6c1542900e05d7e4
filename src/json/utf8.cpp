// UTF-8 sequence checks, lossy repair and encoding.
#include "json/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vexorant::json::utf8 {

namespace {

// Checks, repairs and produces UTF-8. The decoding side rests on one function that judges the
// sequence at a position and says how far to move; validation stops at its first refusal, while
// repair puts a replacement there and goes on. Encoding is separate and works from a code point's
// value alone.
bool is_continuation(unsigned char byte) { return (byte & 0xC0U) == 0x80U; }

}  // namespace

// `pos` must be below `text.size()`, since the lead byte is read unchecked. On a misfit the length
// counts only the bytes accepted so far, so the offending byte is judged again as a lead: E2 82 41
// gives {2, false}, and 41 then stands as ASCII.
Step step(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80U) {
    return {1, true};
  }
  std::size_t length = 0;
  // Allowed range of the second byte; it excludes overlong forms, surrogates and
  // code points above U+10FFFF.
  unsigned char low = 0x80U;
  unsigned char high = 0xBFU;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; they end in the
  // last branch with stray continuation bytes and F5 to FF.
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    if (lead == 0xE0U) low = 0xA0U;
    if (lead == 0xEDU) high = 0x9FU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    if (lead == 0xF0U) low = 0x90U;
    if (lead == 0xF4U) high = 0x8FU;
  } else {
    return {1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (pos + k >= text.size()) {
      return {k, false};
    }
    const auto byte = static_cast<unsigned char>(text[pos + k]);
    const bool fits = k == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    if (!fits) {
      return {k, false};
    }
  }
  return {length, true};
}

bool is_valid(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    // Whole files are checked: runs of ASCII go eight bytes at a time.
    std::uint64_t word = 0;
    while (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      // The mask tests the top bit of all eight bytes, so byte order does not matter. `pos` stays
      // at the start of the word, and `step` takes it from there.
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += sizeof word;
    }
    if (pos == text.size()) break;
    const Step s = step(text, pos);
    if (!s.valid) return false;
    pos += s.length;
  }
  return true;
}

std::string repaired(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Step s = step(text, pos);
    if (s.valid) {
      out.append(text.substr(pos, s.length));
    } else {
      out.append(replacement);
    }
    pos += s.length;
  }
  return out;
}

// The lead byte holds the top bits and each later byte six more: U+20AC takes the three-byte
// branch and becomes E2 82 AC.
void append_code_point(std::string& out, char32_t cp) {
  if (cp < 0x80U) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800U) {
    out.push_back(static_cast<char>(0xC0U | (cp >> 6U)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else if (cp < 0x10000U) {
    out.push_back(static_cast<char>(0xE0U | (cp >> 12U)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  } else {
    out.push_back(static_cast<char>(0xF0U | (cp >> 18U)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 12U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | ((cp >> 6U) & 0x3FU)));
    out.push_back(static_cast<char>(0x80U | (cp & 0x3FU)));
  }
}

}  // namespace vexorant::json::utf8
