// Unicode text rules shared by the commands: white space as the Unicode White_Space
// property defines it, full lower-casing, and counting characters (scalar values).
// Texts are UTF-8; an invalid sequence counts as one character that is not white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexorant::utils {

// True when the text holds nothing but white space (also when it is empty).
bool is_blank(std::string_view text);

// The text without the white space at both ends.
std::string_view trim_white_space(std::string_view text);

// Full Unicode lower-casing, the same in every locale.
std::string to_lower(std::string_view text);

std::size_t count_characters(std::string_view text);

// The first `count` characters, and the last `count` characters.
std::string_view first_characters(std::string_view text, std::size_t count);
std::string_view last_characters(std::string_view text, std::size_t count);

}  // namespace vexorant::utils
