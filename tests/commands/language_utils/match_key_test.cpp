// Matching keys across scripts, punctuation and case, and the fuzzy key equality.
#include "commands/language_utils/match_key.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace vexorant::commands::language_utils {
namespace {

TEST(MatchKey, DropsSpacesAndPunctuationAndLowersTheRest) {
  struct Case {
    std::string_view text;
    std::string_view key;
  };
  const Case cases[] = {
      {"Hello, World!", "helloworld"},
      {"「好」", "「好」"},  // corner brackets stay
      {"(a)[b]{c}<d>", "abcd"},
      {"x=1 #2 \\3 |4", "x=1#2\\3|4"},  // = # \ | are kept
      {"It\u2019s \u201Cfine\u201D.", "itsfine"},
      {"你好，世界！。、《书》〈章〉：；？", "你好世界书章"},
      {"（注）……——", "（注）……——"},  // full-width parentheses, ellipsis and dashes stay
      {"ΣΑΣ", "σασ"},                // one character at a time: no final sigma
      {"İ", "i\u0307"},              // full mapping may give two characters
      {"\t \u3000", ""},
      {"\xFF"
       "A",
       "\xFF"
       "a"},  // bytes that are not UTF-8 are kept
  };
  for (const Case& c : cases) {
    const auto key = normalize_for_match(c.text);
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(*key, c.key) << c.text;
  }
}

TEST(MatchKey, TraditionalAndSimplifiedGiveTheSameKey) {
  const auto traditional = normalize_for_match("我們說話的時候，請關燈。");
  const auto simplified = normalize_for_match("我们说话的时候请关灯");
  ASSERT_TRUE(traditional.has_value() && simplified.has_value());
  EXPECT_EQ(*traditional, *simplified);
  EXPECT_EQ(*simplified, "我们说话的时候请关灯");
}

TEST(MatchKey, Similarity) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool similar;
  };
  const Case cases[] = {
      {"abc", "abd", false},   // 2 of 3 is below 0.75
      {"abcd", "abce", true},  // exactly 0.75
      {"ab", "abc", true},     // containment comes before the length rule
      {"abc", "ab", true},
      {"ab", "xy", false},
      {"ab", "ac", false},  // too short for the subsequence rule
      {"", "", false},
      {"", "abc", false},
      {"abc", "", false},
      {"你好世界", "你好视界", true},
      {"你好世界", "您好视届", false},
      {"helloworld", "hellowrld", true},
      {"abcdefgh", "hgfedcba", false},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_similar(c.a, c.b), c.similar) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace vexorant::commands::language_utils
