// The JSON repair routine: what it mends, how it closes a text that was cut off, and
// where it gives up.
#include "commands/subtitle_refine/json_repair.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vexorant::commands::subtitle_refine {
namespace {

// repaired is the exact output text and not just an equivalent value, so spacing and number
// spelling count too.
struct RepairCase {
  const char* name;
  std::string input;
  std::string repaired;
};

// The output is written anew without spaces between tokens, but numbers keep their spelling: 1e3
// is not turned into 1000.
TEST(RepairJsonTest, MendsWhatModelsGetWrong) {
  // A quote inside a string counts as its end only if what follows fits there. In "He said "hi" to
  // me", the quotes around hi are followed by words and become escaped content, while the one
  // before the comma closes the text. A wrong bracket closes the innermost open container: the }
  // after [1, 2 ends the array, and the object goes on to take "b".
  const RepairCase cases[] = {
      {"ValidStaysAsWritten", R"([{"start":0.5,"end":1e3,"text":"a"}])", R"([{"start":0.5,"end":1e3,"text":"a"}])"},
      {"CodeFenceAndProse", "Here:\n```json\n[{\"a\": 1}]\n```\nThanks!", R"([{"a":1}])"},
      {"TrailingAndDoubledCommas", R"([1,, 2, ,3,])", "[1,2,3]"},
      {"MissingCommas", "[{\"a\": 1 \"b\": 2} {\"c\": 3}]", R"([{"a":1,"b":2},{"c":3}])"},
      {"SingleQuotes", R"({'text': 'it\'s "fine"'})", R"({"text":"it's \"fine\""})"},
      {"UnquotedNamesAndMissingColon", R"({start: 1, end 2})", R"({"start":1,"end":2})"},
      {"PythonLiterals", R"([True, False, None, undefined])", "[true,false,null,null]"},
      {"MemberWithoutValue", R"({"a": , "b": 1})", R"({"a":null,"b":1})"},
      {"RawControlCharactersInStrings", "[\"line\none\ttab\x01\"]", R"(["line\none\ttab\u0001"])"},
      {"UnknownEscapeKeepsItsBackslash", R"(["C:\path", "\u00e9"])", R"(["C:\\path","\u00e9"])"},
      {"InnerQuotesThatDoNotEndTheString", R"([{"text": "He said "hi" to me", "end": 2}])",
       R"([{"text":"He said \"hi\" to me","end":2}])"},
      {"WrongClosingBracket", R"({"a": [1, 2}, "b": 3})", R"({"a":[1,2],"b":3})"},
      {"ObjectHoldingTheArrayStaysAnObject", R"({"segments": [{"start": 0}]} trailing)",
       R"({"segments":[{"start":0}]})"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repaired = repair_json(c.input);
    // Stops the test before the dereference below when there is no value, and prints the error
    // text instead.
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, c.repaired);
  }
}

// What happens to an unfinished value depends on its container. An array drops an unfinished
// element whole, while the outermost object keeps its finished members and closes a string or
// array that was still open.
TEST(RepairJsonTest, ClosesACutTextAndLeavesOutTheIncompleteElement) {
  // The array is left open on purpose, so each case can append its own cut tail. The expected text
  // adds only the missing bracket and loses the spacing.
  const std::string two = R"([{"start": 0, "end": 1, "text": "a"}, {"start": 1, "end": 2, "text": "b"})";
  const std::string two_repaired = R"([{"start":0,"end":1,"text":"a"},{"start":1,"end":2,"text":"b"}])";
  // In InsideAString the third item has a finished start and end, yet it goes, because its text is
  // cut. In ObjectMemberStringIsKeptClosed the cut text belongs to the outer object and stays as
  // "half a sen". A number cut at "3." or "-" is left out in both kinds of container, since its
  // remaining digits are unknown.
  const RepairCase cases[] = {
      {"InsideAName", two + R"(, {"start": 2, "end": 3, "te)", two_repaired},
      {"InsideAString", two + R"(, {"start": 2, "end": 3, "text": "cut he)", two_repaired},
      {"InsideANumber", two + R"(, {"start": 2, "end": 3.)", two_repaired},
      {"AfterAComma", two + ",", two_repaired},
      {"InsideALiteral", "[1, tr", "[1]"},
      {"InsideAnEscape", R"(["a", "b\)", R"(["a"])"},
      {"ObjectMemberStringIsKeptClosed", R"({"done": true, "text": "half a sen)",
       R"({"done":true,"text":"half a sen"})"},
      {"ObjectMemberArrayIsKeptClosed", R"({"items": [1, 2, {"x": )", R"({"items":[1,2]})"},
      {"ObjectMemberNumberIsLeftOut", R"({"a": 1, "b": -)", R"({"a":1})"},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repaired = repair_json(c.input);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(*repaired, c.repaired);
  }
}

// The counterpart of RepairCase for inputs that must give an error, with the exact message
// expected.
struct RepairFailureCase {
  const char* name;
  std::string input;
  std::string error;
};

TEST(RepairJsonTest, GivesUpWhereNoValueCanBeRead) {
  // Positions count from zero. In [maybe] the bracket is 0 and the word starts at 1. Of the 200
  // brackets, those at 0 to 127 fill the 128 permitted levels, so the one at 128 is refused. 1.2.3
  // is read as one token and then rejected, not split into two numbers.
  const RepairFailureCase cases[] = {
      {"NoContainer", "I could not do that.", "No JSON object or array found"},
      {"StrangeCharacter", R"([{"start": 0, "end": @}])",
       "Unexpected character '@' where a value should start at position 21"},
      {"StrangeName", R"({"a": 1, #: 2})", "Unexpected character '#' where a member name should start at position 9"},
      {"UnknownWord", R"([maybe])", "Unexpected word 'maybe' where a value should start at position 1"},
      {"NotANumber", R"([1.2.3])", "Invalid number '1.2.3' at position 1"},
      {"TooDeep", std::string(200, '['), "Nesting deeper than 128 levels at position 128"},
  };
  for (const RepairFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto repaired = repair_json(c.input);
    ASSERT_FALSE(repaired) << *repaired;
    EXPECT_EQ(repaired.error(), c.error);
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
