// Measures of short subtitle texts: visible characters, word characters, scripts written
// without spaces, the Latin-or-CJK test, and short tokens. Counts are characters (Unicode
// scalar values), white space is the Unicode White_Space set, and an invalid UTF-8
// sequence counts as one character that is neither white space nor a word character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vexorant::commands::language_utils {

std::size_t count_non_whitespace_chars(std::string_view text);

// Alphabetic or numeric (general category N), or one of the apostrophes U+0027 and U+2019.
bool is_word_char(std::int32_t code_point);

// CJK unified ideographs with extensions A to E, Hiragana, Katakana, Thai and Lao, Khmer
// and Myanmar; Hangul is not among them.
bool is_spaceless_script_char(std::int32_t code_point);

// True ("Latin") when the text is empty, holds white space, or fewer than half of its
// visible characters are spaceless-script characters; false ("CJK") otherwise.
bool is_space_delimited_text(std::string_view text);

// After trimming: empty, or at most 6 characters, each an ASCII letter or digit or one of
// " ' , - . / : _
bool is_short_token(std::string_view text);

// The number of runs of non-white-space characters.
std::size_t count_words(std::string_view text);

// The first and the last character (-1 when the text is empty).
std::int32_t first_code_point(std::string_view text);
std::int32_t last_code_point(std::string_view text);

}  // namespace vexorant::commands::language_utils
