// Unicode text rules shared by the commands: white space as the Unicode White_Space
// property defines it, full lower-casing, and counting characters (scalar values).
// Texts are UTF-8; an invalid sequence counts as one character that is not white space.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexorant::utils {

// True when the text holds nothing but white space (also when it is empty).
bool is_blank(std::string_view text);

// The text without the white space at both ends.
std::string_view trim_white_space(std::string_view text);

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
