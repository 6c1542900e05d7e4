#include "utils/unicode_text.hpp"
#include "utils/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::utils {
namespace {

TEST(UnicodeText, PrefixWithinBytesNeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t max_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"ab\xC3\xA9", 3, "ab"},  // é would be cut after its first byte
      {"a\xE2\x82\xAC"
       "b",
       3, "a"},  // € cut after two of its three bytes
      {"a\xE2\x82\xAC"
       "b",
       4, "a\xE2\x82\xAC"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prefix_within_bytes(c.text, c.max_bytes), c.expected) << c.text << " / " << c.max_bytes;
  }
}

TEST(UnicodeText, TrimAndBlankOverMixedBytes) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {" \t a b \r\n", "a b"},
      {"\x0B\x0C", ""},
      {"\x1F x \x1F", "\x1F x \x1F"},  // the information separators are no white space
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"a\xC2\x85", "a"},                // NEL
      {"\xE2\x80\x83\xE2\x80\xA8", ""},  // em space, line separator
      {"x\xC3", "x\xC3"},                // a broken sequence is a character that is not white space
      {"\xC3 ", "\xC3"},
      {" a\xE2\x80 ", "a\xE2\x80"},
      {"\xE2\x80\x83\xFF\xE2\x80\x83", "\xFF"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {"a", "a"},
      {"!~", "!~"},
      {"x\x7F", "x\x7F"},  // DEL is no white space
      {"x\xC2\xA0", "x"},  // visible at the front, white space at the back
      {"x \x09", "x"},
      {"x\t \n", "x"},
      {"x \x01", "x \x01"},  // a control character that is no white space ends it
      {"x\xC2\xA0 ", "x"},   // white space of both kinds at the back
      {"x \xE2\x80\x83 y", "x \xE2\x80\x83 y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
    EXPECT_EQ(is_blank(c.text), c.trimmed.empty()) << c.text;
  }
}

TEST(UnicodeText, FirstWordEndsAtAnyWhiteSpace) {
  struct Case {
    std::string text;
    std::string word;
  };
  const Case cases[] = {
      {"  00:00:04,000 align:start", "00:00:04,000"},
      {"\t00:04.000\r", "00:04.000"},
      {"word", "word"},
      {"", ""},
      {" \t ", ""},
      {"\xC2\xA0x y", "x"},  // no-break space in front
      {"ab\xC2\xA0"
       "cd",
       "ab"},                           // and after
      {"x\xE3\x80\x80y", "x"},          // ideographic space
      {"ab\xC3\xA9 cd", "ab\xC3\xA9"},  // a letter past ASCII is part of the word
      {"a\x01"
       "b c",
       "a\x01"
       "b"},  // and so is a control character that is no white space
      {"a\x7F b", "a\x7F"},
      {"x\xC2\x85y", "x"},  // NEL
      {"\xFF z", "\xFF"},   // a broken sequence is a character of the word
  };
  for (const Case& c : cases) EXPECT_EQ(first_word(c.text), c.word) << c.text;
}

TEST(UnicodeText, AsciiLoweringLeavesOtherLettersAlone) {
  // Dotted capital I (U+0130) and full-width A (U+FF21) keep their bytes.
  EXPECT_EQ(to_ascii_lower("Subtitle BURN \xC4\xB0 \xEF\xBC\xA1"), "subtitle burn \xC4\xB0 \xEF\xBC\xA1");
}

TEST(UnicodeText, DigitsAndWhiteSpaceOfEveryScript) {
  auto first = [](std::string_view text) {
    std::size_t pos = 0;
    return next_code_point(text, pos);
  };
  EXPECT_TRUE(is_decimal_digit(first("7")));
  EXPECT_TRUE(is_decimal_digit(first("\xD9\xA3")));  // Arabic-Indic three
  EXPECT_FALSE(is_decimal_digit(first("x")));
  EXPECT_TRUE(is_white_space(first("\xE3\x80\x80")));  // ideographic space
  EXPECT_FALSE(is_white_space(first("\xFF")));         // invalid byte
  EXPECT_FALSE(is_decimal_digit(first("\xFF")));
}

}  // namespace
}  // namespace vexorant::utils
