// The JSON text reader: syntax error texts with positions, nesting limit, number kinds,
// string escapes, and members kept in order with repeated names.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "json/document.hpp"
#include "support/case_names.hpp"

namespace vexorant::json {
namespace {

struct SyntaxCase {
  const char* name;
  // Some rows hold bytes that are not valid UTF-8, such as \xff. The reader has to reject them, so
  // the text must reach it unchanged.
  std::string text;
  std::string error;
  TEST_CASE_PRINTS_NAME(SyntaxCase, text)
};

class SyntaxErrors : public testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxErrors, ReportTextAndPosition) {
  const auto doc = Document::parse(GetParam().text);
  // The error may be read only once parsing is known to have failed, so this stops the test when a
  // bad text is accepted.
  ASSERT_FALSE(doc.has_value()) << GetParam().text;
  EXPECT_EQ(doc.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    TextReader, SyntaxErrors,
    testing::Values(
        SyntaxCase{"EmptyText", "", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"OnlyWhitespace", "  \n ", "EOF while parsing a value at line 2 column 2"},
        SyntaxCase{"OpenList", "[", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"ListWithoutClose", "[1", "EOF while parsing a list at line 1 column 3"},
        SyntaxCase{"ListEndsAfterComma", "[1,", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"OpenObject", "{", "EOF while parsing an object at line 1 column 2"},
        SyntaxCase{"ObjectEndsAfterKey", R"({"a")", "EOF while parsing an object at line 1 column 5"},
        SyntaxCase{"ObjectWithoutClose", R"({"a":1)", "EOF while parsing an object at line 1 column 7"},
        SyntaxCase{"ObjectEndsAfterComma", R"({"a":1,)", "EOF while parsing a value at line 1 column 8"},
        SyntaxCase{"UnclosedString", R"("abc)", "EOF while parsing a string at line 1 column 5"},
        SyntaxCase{"MissingColon", R"({"a" 1})", "expected `:` at line 1 column 6"},
        SyntaxCase{"MissingCommaInList", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"MissingCommaInObject", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        SyntaxCase{"CutLiteral", "nul", "EOF while parsing a value at line 1 column 4"},
        SyntaxCase{"MisspeltLiteral", "nulx", "expected ident at line 1 column 4"},
        SyntaxCase{"CutLiteralInList", "[tru]", "expected ident at line 1 column 5"},
        SyntaxCase{"UnknownValue", "x", "expected value at line 1 column 1"},
        SyntaxCase{"LeadingCommaInList", "[,1]", "expected value at line 1 column 2"},
        SyntaxCase{"PlusSign", "+1", "expected value at line 1 column 1"},
        SyntaxCase{"UnknownEscape", R"("\x")", "invalid escape at line 1 column 3"},
        SyntaxCase{"NonHexDigitInEscape", R"("\u12G4")", "invalid escape at line 1 column 6"},
        SyntaxCase{"CutHexEscape", R"("\u12)", "EOF while parsing a string at line 1 column 6"},
        SyntaxCase{"LeadingZero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"MinusWithoutDigits", "-a", "invalid number at line 1 column 2"},
        SyntaxCase{"LoneMinus", "-", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"PointAtTheEnd", "1.", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"PointWithoutDigits", "[1.]", "invalid number at line 1 column 4"},
        SyntaxCase{"ExponentAtTheEnd", "1e", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"ExponentWithoutDigits", "1e+x", "invalid number at line 1 column 4"},
        SyntaxCase{"NumberTooLarge", "1e400", "number out of range at line 1 column 1"},
        SyntaxCase{"NegativeNumberTooLarge", "[-12.5e999]", "number out of range at line 1 column 2"},
        SyntaxCase{"LoneLowSurrogate", R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"HighSurrogateBeforeAnotherEscape", R"("\uD800\u0041")",
                   "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"HighSurrogateBeforeText", R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
        SyntaxCase{"HighSurrogateBeforeAnUnknownEscape", R"("\uD800\x")",
                   "unexpected end of hex escape at line 1 column 9"},
        SyntaxCase{"InvalidUtf8Byte", "\"\xff\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"EncodedSurrogate", "\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        SyntaxCase{"ControlCharacterInString", "\"a\x01\"",
                   "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"NumberAsKey", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"TrailingCommaInList", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"TrailingCommaInObject", R"({"a":1,})", "trailing comma at line 1 column 8"},
        SyntaxCase{"SecondValue", "1 2", "trailing characters at line 1 column 3"},
        SyntaxCase{"SecondObject", "{} {}", "trailing characters at line 1 column 4"},
        SyntaxCase{"PositionOnALaterLine", "[\n  1,\n  x]", "expected value at line 3 column 3"}),
    test_support::CaseName{});

// Builds balanced empty lists, so nested(3) is [[[]]]. The depth must not be negative, since the
// cast would turn it into a huge length.
std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

TEST(TextReader, NestsAtMost128Levels) {
  EXPECT_TRUE(Document::parse(nested(128)).has_value());
  const auto deep = Document::parse(nested(129));
  ASSERT_FALSE(deep.has_value());
  // The error comes at the opening bracket that goes one level too deep, the 129th character,
  // before anything after it is looked at.
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");

  std::string objects;
  // Each piece is five characters long, so the 129th brace stands at 128 * 5 + 1 = 641. The
  // objects are never closed, which shows that the limit is reported before the end of the text is
  // reached.
  for (int k = 0; k < 129; ++k) objects += R"({"a":)";
  EXPECT_EQ(Document::parse(objects).error(), "recursion limit exceeded at line 1 column 641");
}

TEST(TextReader, ValuesNestDeeperThan128LevelsFail) {
  nlohmann::json value = nlohmann::json::array();
  // The loop starts from one empty array and wraps it 128 times, giving 129 levels, one above the
  // limit. Calling array() makes the wrapping explicit, because a bare {value} may be taken as a
  // copy by some compilers.
  for (int k = 0; k < 128; ++k) value = nlohmann::json::array({value});
  EXPECT_EQ(Document::from_value(value).error(), "recursion limit exceeded");
}

struct NumberCase {
  const char* name;
  std::string text;
  Kind kind;
  // Integer rows put 0 here and the test ignores it. Their numeric values are checked separately
  // in ExtremeIntegersKeepTheirValue.
  double value;  // for floats
  TEST_CASE_PRINTS_NAME(NumberCase, text)
};

class NumberKinds : public testing::TestWithParam<NumberCase> {};

TEST_P(NumberKinds, TellIntegersFromFloats) {
  const auto doc = Document::parse(GetParam().text);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const Node& node = doc->node(doc->root());
  EXPECT_EQ(node.kind, GetParam().kind) << GetParam().text;
  if (node.kind == Kind::floating) {
    EXPECT_EQ(node.value.float_value, GetParam().value);
    // Since -0.0 == 0.0 holds, the comparison above cannot tell the two zeros apart. The sign bit
    // does, which matters for "-0" and "-1e-400".
    EXPECT_EQ(std::signbit(node.value.float_value), std::signbit(GetParam().value));
  }
}

// The rows sit on both sides of each limit. 18446744073709551615 is 2^64 - 1 and stays an integer,
// while one more becomes a float; below -2^63 the same happens on the negative side. "-0" is a
// float because an integer cannot keep the sign of zero. Numbers too small for a double become
// zero with their sign kept, unlike 1e400, which is an error.
INSTANTIATE_TEST_SUITE_P(
    TextReader, NumberKinds,
    testing::Values(
        NumberCase{"Zero", "0", Kind::unsigned_integer, 0},
        NumberCase{"LargestUnsigned", "18446744073709551615", Kind::unsigned_integer, 0},
        NumberCase{"AboveLargestUnsignedIsFloat", "18446744073709551616", Kind::floating, 18446744073709551616.0},
        NumberCase{"MinusOne", "-1", Kind::negative_integer, 0},
        NumberCase{"SmallestNegative", "-9223372036854775808", Kind::negative_integer, 0},
        NumberCase{"BelowSmallestNegativeIsFloat", "-9223372036854775809", Kind::floating, -9223372036854775809.0},
        NumberCase{"MinusZeroIsFloat", "-0", Kind::floating, -0.0},
        NumberCase{"PointMakesFloat", "90.0", Kind::floating, 90.0},
        NumberCase{"ExponentMakesFloat", "1e2", Kind::floating, 100.0},
        NumberCase{"CapitalExponent", "1E-2", Kind::floating, 0.01},
        NumberCase{"ExponentWithPlus", "2.5e+3", Kind::floating, 2500.0},
        NumberCase{"UnderflowIsZero", "1e-400", Kind::floating, 0.0},
        NumberCase{"NegativeUnderflowIsMinusZero", "-1e-400", Kind::floating, -0.0},
        NumberCase{"Subnormal", "4e-320", Kind::floating, 4e-320}),
    test_support::CaseName{});

TEST(TextReader, ExtremeIntegersKeepTheirValue) {
  const auto doc = Document::parse("[18446744073709551615,-9223372036854775808]");
  ASSERT_TRUE(doc.has_value());
  // Children form a linked list: the array node gives the id of its first element, and each
  // element gives the id of the next.
  const Node& first = doc->node(doc->node(doc->root()).first);
  EXPECT_EQ(first.value.unsigned_value, 18446744073709551615ULL);
  EXPECT_EQ(doc->node(first.next).value.negative_value, INT64_MIN);
}

TEST(TextReader, DecodesEscapes) {
  // In this raw string the backslashes reach the reader as they are, so it is the reader and not
  // the C++ compiler that decodes them.
  const auto doc = Document::parse(R"("a\"\\\/\b\f\n\r\t\u00e9\uD83D\uDE00\u0000z")");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal; as a plain C string it would end at the embedded
  // \0 and lose the final z. The surrogate pair D83D DE00 becomes one code point of four UTF-8
  // bytes, not two of three.
  EXPECT_EQ(doc->view(doc->node(doc->root()).value.text), "a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0z"s);
}

TEST(TextReader, KeepsMemberOrderRepeatedNamesAndPositions) {
  const auto doc = Document::parse("{\"b\":1,\n \"a\":[true, null],\n \"b\":\"x\\ty\"}");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const Node& root = doc->node(doc->root());
  ASSERT_EQ(root.count, 3U);
  std::vector<std::string> names;
  // The list ends at no_node. Walking it by id gives the members as written, so the second "b"
  // shows up as a node of its own and is counted in the 3 above.
  for (NodeId id = root.first; id != no_node; id = doc->node(id).next) names.emplace_back(doc->view(doc->node(id).key));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b"}));

  const Node& a = doc->node(doc->node(root.first).next);
  EXPECT_EQ(a.kind, Kind::array);
  EXPECT_EQ(a.count, 2U);
  const Position at = doc->position(a.offset);
  EXPECT_EQ(at.line, 2U);
  EXPECT_EQ(at.column, 6U);
  const Node& last = doc->node(a.next);
  EXPECT_EQ(doc->view(last.value.text), "x\ty");
  EXPECT_EQ(doc->position(last.key_offset).line, 3U);
}

TEST(TextReader, AllowsWhitespaceAroundTheValue) {
  // Covers the four JSON whitespace characters. The newline after the closing brace must not count
  // as trailing characters, as a second value would.
  EXPECT_TRUE(Document::parse(" \t\r\n{ \"a\" : [ 1 , 2 ] }\n ").has_value());
}

}  // namespace
}  // namespace vexorant::json
