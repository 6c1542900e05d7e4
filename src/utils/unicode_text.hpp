// Unicode text rules shared by the commands: white space as the Unicode White_Space
// property defines it, full lower-casing, and counting characters (scalar values).
// Texts are UTF-8; an invalid sequence counts as one character that is not white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexorant::utils {

namespace detail {
bool is_blank_by_characters(std::string_view text);
std::string_view trim_white_space_by_characters(std::string_view text);
std::string_view first_word_by_characters(std::string_view text);

// A byte from "!" to "~": a character of its own and never white space.
constexpr bool is_visible_ascii(char c) { return c > ' ' && c < '\x7F'; }
constexpr bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace detail

// Texts are read line by line and field by field through these three, so the usual case,
// visible ASCII characters where the answer is decided and ASCII white space around
// them, is settled without a call; anything else goes the way of whole characters.

// True when the text holds nothing but white space (also when it is empty).
inline bool is_blank(std::string_view text) {
  if (!text.empty() && detail::is_visible_ascii(text.front())) return false;
  return detail::is_blank_by_characters(text);
}

// The text without the white space at both ends.
inline std::string_view trim_white_space(std::string_view text) {
  if (!text.empty() && detail::is_visible_ascii(text.front())) {
    std::size_t end = text.size();
    while (detail::is_ascii_white_space(text[end - 1])) --end;  // stops at the front at the latest
    if (detail::is_visible_ascii(text[end - 1])) return text.substr(0, end);
  }
  return detail::trim_white_space_by_characters(text);
}

// The first run of characters that are not white space, or the empty text when there is
// none.
inline std::string_view first_word(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && detail::is_ascii_white_space(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && detail::is_visible_ascii(text[end])) ++end;
  if (end > start && (end == text.size() || detail::is_ascii_white_space(text[end]))) {
    return text.substr(start, end - start);
  }
  return detail::first_word_by_characters(text);
}

// Full Unicode lower-casing, the same in every locale.
std::string to_lower(std::string_view text);

std::size_t count_characters(std::string_view text);

// The code point that starts at byte `pos`, moving `pos` past it; an invalid sequence
// gives a negative value and moves past its bytes.
std::int32_t next_code_point(std::string_view text, std::size_t& pos);

// White_Space property, and the decimal digits of every script (general category Nd).
bool is_white_space(std::int32_t code_point);
bool is_decimal_digit(std::int32_t code_point);
// A letter (the Alphabetic property) or a digit of any kind (general categories Nd, Nl, No).
bool is_letter_or_digit(std::int32_t code_point);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence.
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// The first `count` characters, and the last `count` characters.
std::string_view first_characters(std::string_view text, std::size_t count);
std::string_view last_characters(std::string_view text, std::size_t count);

}  // namespace vexorant::utils
