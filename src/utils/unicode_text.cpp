// White space, lower-casing and character counting over UTF-8 texts, with ICU.
#include "utils/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vexorant::utils {

std::int32_t next_code_point(std::string_view text, std::size_t& pos) {
  UChar32 c = 0;
  auto i = static_cast<std::int32_t>(pos);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  pos = static_cast<std::size_t>(i);
  return c;
}

bool is_white_space(std::int32_t code_point) { return code_point >= 0 && u_isUWhiteSpace(code_point); }

bool is_decimal_digit(std::int32_t code_point) { return code_point >= 0 && u_isdigit(code_point); }

bool is_letter_or_digit(std::int32_t code_point) {
  if (code_point < 0) return false;
  if (u_hasBinaryProperty(code_point, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(code_point));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view prefix_within_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes to the start of the sequence that crosses the cut.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// The offset just past the first `characters` characters (the text's size when it has
// fewer).
std::size_t offset_after(std::string_view text, std::size_t characters) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < characters && pos < text.size(); ++n) {
    next_code_point(text, pos);
  }
  return pos;
}

}  // namespace

namespace {

// Subtitle files are read line by line through these checks, so the ASCII bytes, which are
// most of any text, are told apart without a property lookup. A byte below 0x80 is always a
// character of its own: a broken sequence never swallows one.
constexpr bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }
using detail::is_ascii_white_space;

// The offset of the first character that is not white space, or the size.
std::size_t leading_white_space_end(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (is_ascii(c)) {
      if (!is_ascii_white_space(c)) return pos;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    if (!is_white_space(next_code_point(text, pos))) return start;
  }
  return text.size();
}

}  // namespace

bool detail::is_blank_by_characters(std::string_view text) { return leading_white_space_end(text) == text.size(); }

std::string_view detail::trim_white_space_by_characters(std::string_view text) {
  text.remove_prefix(leading_white_space_end(text));
  if (text.empty()) return text;
  std::size_t end = text.size();
  while (is_ascii(text[end - 1]) && is_ascii_white_space(text[end - 1])) --end;
  // The text starts with a character that is not white space, so `end` stays above zero.
  if (is_ascii(text[end - 1])) return text.substr(0, end);
  // A multi-byte character ends the rest: only a walk from the front finds where it starts.
  std::size_t last_end = 0;
  for (std::size_t pos = 0; pos < end;) {
    if (!is_white_space(next_code_point(text, pos))) last_end = pos;
  }
  return text.substr(0, last_end);
}

std::string_view detail::first_word_by_characters(std::string_view text) {
  text.remove_prefix(leading_white_space_end(text));
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (is_ascii(text[pos])) {
      if (is_ascii_white_space(text[pos++])) return text.substr(0, at);
    } else if (is_white_space(next_code_point(text, pos))) {
      return text.substr(0, at);
    }
  }
  return text;
}

std::string to_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) {
    next_code_point(text, pos);
  }
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  return text.substr(0, offset_after(text, count));
}

std::string_view last_characters(std::string_view text, std::size_t count) {
  const std::size_t total = count_characters(text);
  return count >= total ? text : text.substr(offset_after(text, total - count));
}

}  // namespace vexorant::utils
