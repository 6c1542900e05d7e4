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

// A byte from "!" to "~": a character of its own and never white space.
constexpr bool is_visible_ascii(char c) { return c > ' ' && c < '\x7F'; }
}  // namespace detail

// True when the text holds nothing but white space (also when it is empty). Texts are
// read line by line through these two, so a visible ASCII character at the end that
// decides settles it without a call.
inline bool is_blank(std::string_view text) {
  if (!text.empty() && detail::is_visible_ascii(text.front())) return false;
  return detail::is_blank_by_characters(text);
}

// The text without the white space at both ends.
inline std::string_view trim_white_space(std::string_view text) {
  if (!text.empty() && detail::is_visible_ascii(text.front()) && detail::is_visible_ascii(text.back())) return text;
  return detail::trim_white_space_by_characters(text);
}

// The first run of characters that are not white space, or the empty text when there is
// none.
std::string_view first_word(std::string_view text);

// Full Unicode lower-casing, the same in every locale.
std::string to_lower(std::string_view text);

std::size_t count_characters(std::string_view text);

// The code point that starts at byte `pos`, moving `pos` past it; an invalid sequence
// gives a negative value and moves past its bytes.
std::int32_t next_code_point(std::string_view text, std::size_t& pos);

// White_Space property, and the decimal digits of every script (general category Nd).
bool is_white_space(std::int32_t code_point);
bool is_decimal_digit(std::int32_t code_point);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8
// sequence.
std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes);

// The first `count` characters, and the last `count` characters.
std::string_view first_characters(std::string_view text, std::size_t count);
std::string_view last_characters(std::string_view text, std::size_t count);

}  // namespace vexorant::utils
