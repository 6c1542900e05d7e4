// The clean-up of model replies: fence bodies, trailing commas, and the arrays salvaged
// from replies that were cut off, doubled their bracket or carry prose.
#include "commands/model_reply/reply_cleanup.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexorant::commands::model_reply {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(StripCodeFencesTest, TakesTheFirstFenceBodyWithoutItsLowerCaseJsonTag) {
  const TextCase cases[] = {
      {"NoFence", "  [1, 2]\n", "[1, 2]"},
      {"JsonTag", "```json\n[1]\n```", "[1]"},
      {"ProseAroundIsDropped", "Here you go:\n```json\n[1]\n```\nEnjoy.", "[1]"},
      {"UpperCaseTagStays", "```JSON\n[1]\n```", "JSON\n[1]"},
      {"OtherTagStays", "```python\nx\n```", "python\nx"},
      {"TagAfterABlankStays", "``` json\n[1]\n```", "json\n[1]"},
      {"UnclosedFenceRunsToTheEnd", "```json\n[1, 2", "[1, 2"},
      {"OnlyTheFirstFence", "```json\n[1]\n```\n```json\n[2]\n```", "[1]"},
      {"UnicodeSpaceTrimmed", "\u3000[1]\u00A0", "[1]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(strip_code_fences(c.input), c.expected);
  }
}

TEST(FixTrailingCommasTest, DropsACommaBeforeAClosingBracketAndKeepsTheSpaceBetween) {
  const TextCase cases[] = {
      {"BeforeBracket", "[1, 2,]", "[1, 2]"},
      {"BeforeBraceWithSpace", "{\"a\": 1, \n }", "{\"a\": 1 \n }"},
      {"UnicodeSpace", "[1,\u2003]", "[1\u2003]"},
      {"InsideAStringToo", "[\"a,]\"]", "[\"a]\"]"},
      {"OnlyTheLastOfTwo", "[1,,]", "[1,]"},
      {"OtherCommasKept", "[1, 2]", "[1, 2]"},
      {"Nested", "[{\"a\": [1,],},]", "[{\"a\": [1]}]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fix_trailing_commas(c.input), c.expected);
  }
}

struct ExtractCase {
  const char* name;
  std::string input;
  std::optional<std::string> expected;
};

TEST(ExtractJsonArrayTest, SalvagesAnArrayFromTheStartOfTheReply) {
  const std::string two_items =
      R"([{"word_start": 0, "word_end": 1, "text": "a"}, {"word_start": 2, "word_end": 3, "text": "b"})";
  const ExtractCase cases[] = {
      // A doubled closing bracket: cut before the last one, without a parse check.
      {"DoubledBracket", "[[1, 2]]]", "[[1, 2]]"},
      {"DoubledBracketUnchecked", "[oops]  ]", "[oops]"},
      // Cut off inside the third item: closed after the second.
      {"CutAfterCompleteObject", two_items + R"(, {"word_start": 4, "wo)", two_items + "]"},
      // Prose after the array: the longest prefix that is an array.
      {"TrailingProse", "[1, 2, 3, 4] I hope this helps!", "[1, 2, 3, 4]"},
      // Prefixes of 10 bytes or fewer are never tried.
      {"TrailingProseAfterAShortArray", "[1, 2, 3] I hope this helps!", std::nullopt},
      // The doubled-bracket rule comes first and also fires on a nested array's end.
      {"NestedArrayEndLooksDoubled", "[[1], [2]] and [3", "[[1], [2]"},
      // Prose in front: nothing, the salvage only cuts from the start.
      {"LeadingProse", "Sure! [1, 2, 3]", std::nullopt},
      {"TooShort", "[1, 2", std::nullopt},
      {"ChineseProse", "这是一个没有任何括号的回答，模型拒绝了请求。", std::nullopt},
      {"UpperCaseTag", "JSON\n[{\"a\": 1}]", std::nullopt},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_json_array(c.input), c.expected);
  }
}

TEST(ReplyExcerptTest, CutsAtFiveHundredBytesBackToACharacterBoundary) {
  const std::string ascii(600, 'a');
  EXPECT_EQ(reply_excerpt(ascii), std::string(500, 'a'));
  // 499 ASCII bytes and a three-byte character across the limit: the character goes.
  const std::string split = std::string(499, 'a') + "中" + "tail";
  EXPECT_EQ(reply_excerpt(split), std::string(499, 'a'));
  EXPECT_EQ(reply_excerpt("short"), "short");
}

}  // namespace
}  // namespace vexorant::commands::model_reply
