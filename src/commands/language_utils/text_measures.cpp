// Character classes with ICU properties and the fixed script ranges of subtitle lines.
#include "commands/language_utils/text_measures.hpp"

#include <unicode/uchar.h>

#include "utils/cjk_ranges.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::language_utils {

namespace {

bool in_range(std::int32_t c, std::int32_t low, std::int32_t high) { return c >= low && c <= high; }

// Only ASCII passes: a full-width digit or a typographic apostrophe makes a text no short token.
bool is_short_token_char(std::int32_t c) {
  if (in_range(c, '0', '9') || in_range(c, 'a', 'z') || in_range(c, 'A', 'Z')) return true;
  switch (c) {
    case '"':
    case '\'':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '_':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::size_t count_non_whitespace_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    // `next_code_point` also advances `pos`, so the loop moves on whether or not the character
    // counts.
    if (!utils::is_white_space(utils::next_code_point(text, pos))) ++count;
  }
  return count;
}

bool is_word_char(std::int32_t c) {
  // Invalid UTF-8 arrives as a negative value and is answered before ICU is asked about it.
  if (c < 0) return false;
  if (c == 0x27 || c == 0x2019) return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  // Digits are not alphabetic to ICU, so numbers need this second test; it also takes in signs
  // such as "½".
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// Since Hangul is left out, a Korean word without spaces counts as space-delimited in
// `is_space_delimited_text`.
bool is_spaceless_script_char(std::int32_t c) {
  return utils::is_cjk_unified_ideograph(c) || utils::is_cjk_extension_a(c) || utils::is_cjk_extension_b(c) ||
         utils::is_cjk_extension_c_to_e(c) || utils::is_kana(c) || in_range(c, 0x0E00, 0x0EFF) ||
         in_range(c, 0x1780, 0x17FF) || in_range(c, 0x1000, 0x109F);
}

bool is_space_delimited_text(std::string_view text) {
  if (text.empty()) return true;
  std::size_t visible = 0;
  std::size_t spaceless = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::int32_t c = utils::next_code_point(text, pos);
    // One white space settles the answer whatever the script, so "你好 吗" is space-delimited too.
    if (utils::is_white_space(c)) return true;
    ++visible;
    if (is_spaceless_script_char(c)) ++spaceless;
  }
  // `visible` is at least 1 here. Exactly half is not fewer than half: "ab你好" gives 4 < 4 and is
  // false, while "abc你好" gives 4 < 5 and is true.
  return 2 * spaceless < visible;
}

bool is_short_token(std::string_view text) {
  const std::string_view trimmed = utils::trim_white_space(text);
  if (trimmed.empty()) return true;
  // White space inside the text is not counted here, but the loop below refuses it, so "a b" is no
  // short token.
  if (count_non_whitespace_chars(trimmed) >= 7) return false;
  for (std::size_t pos = 0; pos < trimmed.size();) {
    if (!is_short_token_char(utils::next_code_point(trimmed, pos))) return false;
  }
  return true;
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool blank = utils::is_white_space(utils::next_code_point(text, pos));
    // A word is counted at its first character, so leading, trailing and repeated blanks add
    // nothing: "  ab c " gives 2. Chinese without spaces counts as one word.
    if (!blank && !in_word) ++words;
    in_word = !blank;
  }
  return words;
}

std::int32_t first_code_point(std::string_view text) {
  if (text.empty()) return -1;
  std::size_t pos = 0;
  return utils::next_code_point(text, pos);
}

std::int32_t last_code_point(std::string_view text) {
  if (text.empty()) return -1;
  // Back over at most three continuation bytes to the start of the last sequence.
  std::size_t start = text.size() - 1;
  // Continuation bytes have the form 10xxxxxx. For "é" (C3 A9) the walk steps from A9 back to C3
  // and stops there.
  for (int step = 0; step < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++step) {
    --start;
  }
  std::size_t pos = start;
  // For "a" followed by a lone 0x80, the walk back reaches "a", whose reading ends one byte before
  // the end, so the answer is -1 and not "a".
  const std::int32_t c = utils::next_code_point(text, pos);
  return pos == text.size() ? c : -1;  // a sequence that ends early leaves a stray byte last
}

}  // namespace vexorant::commands::language_utils
