// Character counts, character classes, the Latin-or-CJK test and short tokens.
#include "commands/language_utils/text_measures.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace vexorant::commands::language_utils {
namespace {

// Punctuation counts like any other character: the full-width comma is the fifth in the row of
// Chinese text.
TEST(TextMeasures, CountsCharactersThatAreNotWhiteSpace) {
  struct Case {
    std::string_view text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {" a b\tc\n", 3},
      {"你好，世界", 5},                     // characters, not bytes
      {"a\u00A0b\u3000c\u2028d\u0085e", 5},  // no-break, ideographic, line separator, next line
      {"\u200Bx", 2},                        // zero width space is not White_Space
      {"\xFF\xFEz", 3},                      // each invalid byte counts as one character
  };
  for (const Case& c : cases) EXPECT_EQ(count_non_whitespace_chars(c.text), c.count) << c.text;
}

TEST(TextMeasures, WordCharacters) {
  struct Case {
    // Signed, so that the table can also hold -1, the value for an invalid character.
    std::int32_t c;
    bool word;
  };
  const Case cases[] = {
      {'a', true},    {'Z', true},     {'7', true},     {'\'', true},   {0x2019, true},  // apostrophes
      {'-', false},   {'_', false},    {' ', false},    {'.', false},   {0x00E9, true},  // é
      {0x4F60, true}, {0xAC00, true},  {0x0663, true},  {0x00BD, true},                  // 你, 가, Arabic 3, ½
      {0x2160, true}, {0xFF0C, false}, {0x2018, false}, {-1, false},                     // Ⅰ, ，, ‘, invalid
  };
  // The two curly quotes differ on purpose: U+2019 doubles as an apostrophe and counts as part of
  // a word, while U+2018 does not. Numbers need not be decimal digits, as ½ and Ⅰ show.
  for (const Case& c : cases) EXPECT_EQ(is_word_char(c.c), c.word) << std::hex << c.c;
}

TEST(TextMeasures, SpacelessScriptRangesAreInclusive) {
  // The values come in pairs, the first and last code point of each of eleven ranges, so a bound
  // that is off by one fails.
  const std::int32_t inside[] = {0x4E00,  0x9FFF,  0x3400,  0x4DBF,  0x20000, 0x2A6DF, 0x2A700, 0x2B73F,
                                 0x2B740, 0x2B81F, 0x2B820, 0x2CEAF, 0x3040,  0x309F,  0x30A0,  0x30FF,
                                 0x0E00,  0x0EFF,  0x1780,  0x17FF,  0x1000,  0x109F};
  // Most of these sit directly beside a range, such as 0x2A6E0 just after 0x2A6DF. Ranges that
  // touch, such as those meeting at 0x2B740, have no outside neighbour to test there.
  const std::int32_t outside[] = {0x4DFF, 0xA000, 0x33FF, 0x2A6E0, 0x2CEB0, 0x303F, 0x3100, 0x0DFF, 0x0F00,
                                  0x177F, 0x1800, 0x0FFF, 0x10A0,  0xAC00,  0xD7A3, 'a',    0x3002, -1};
  for (const std::int32_t c : inside) EXPECT_TRUE(is_spaceless_script_char(c)) << std::hex << c;
  for (const std::int32_t c : outside) EXPECT_FALSE(is_spaceless_script_char(c)) << std::hex << c;
}

// White space decides first; without it, the share of spaceless characters does. "你a" has 1 of 2
// and is CJK, "你ab" has 1 of 3 and is Latin. Empty text counts as Latin.
TEST(TextMeasures, SpaceDelimitedText) {
  struct Case {
    std::string_view text;
    bool latin;
  };
  const Case cases[] = {
      {"", true},
      {"你好", false},
      {"你好 world", true},  // any white space makes it Latin
      {"你a", false},        // exactly half spaceless counts as CJK
      {"你ab", true},
      {"hello", true},
      {"こんにちは", false},
      {"안녕하세요", true},  // Hangul is not spaceless
      {"สวัสดี", false},       // Thai is
      {"你好\u3000吗", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_space_delimited_text(c.text), c.latin) << c.text;
}

// Outer white space is ignored, but a space inside disqualifies the token. The limit lies at six
// characters, and only some ASCII punctuation is allowed: the comma and full stop pass, "!" and
// "+" do not. Letters outside ASCII fail at any length.
TEST(TextMeasures, ShortTokens) {
  struct Case {
    std::string_view text;
    bool short_token;
  };
  const Case cases[] = {
      {"", true},        {"   ", true},      {"OK", true},   {"3.5", true},
      {"  ok,  ", true}, {"a-b/c:d", false},  // seven characters
      {"abcdef", true},  {"abcdefg", false}, {"a b", false}, {"Ünï", false},
      {"\"x'_\"", true}, {"ok!", false},     {"你", false},  {"1+1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_short_token(c.text), c.short_token) << c.text;
}

TEST(TextMeasures, WordsAndEndCharacters) {
  EXPECT_EQ(count_words(""), 0u);
  // The no-break space separates words too, and the runs at either end add no empty words.
  EXPECT_EQ(count_words("  one\u00A0two\tthree  "), 3u);
  // Words are split at white space alone, so unspaced Chinese is one word however long it is.
  EXPECT_EQ(count_words("你好世界"), 1u);
  EXPECT_EQ(first_code_point("你好"), 0x4F60);
  // The last character takes three bytes, so reading just the final byte would give the wrong
  // value.
  EXPECT_EQ(last_code_point("你好"), 0x597D);
  EXPECT_EQ(last_code_point("ab"), 'b');
  // Empty text gives a negative number, which cannot be mistaken for a real code point.
  EXPECT_LT(first_code_point(""), 0);
  EXPECT_LT(last_code_point(""), 0);
}

}  // namespace
}  // namespace vexorant::commands::language_utils
