// The text writer: string escaping, invalid UTF-8 replacement, float text, the indented
// layout, and free JSON values written in name order.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "json/fixtures.hpp"
#include "json/float_text.hpp"
#include "json/io.hpp"
#include "support/case_names.hpp"

namespace vexorant::json {
namespace {

struct TextCase {
  const char* name;
  std::string input;
  std::string written;
  TEST_CASE_PRINTS_NAME(TextCase, input)
};

class StringEscapes : public testing::TestWithParam<TextCase> {};

TEST_P(StringEscapes, EscapeOnlyWhatMustBe) {
  Writer w;
  w.string(GetParam().input);
  EXPECT_EQ(w.text(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Writer, StringEscapes,
                         testing::Values(TextCase{"PlainText", "plain", R"("plain")"},
                                         TextCase{"QuoteAndBackslash", "say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
                                         TextCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                                         TextCase{"OtherControlsAsUnicodeEscapes", std::string("\x00\x01\x1f", 3),
                                                  R"("\u0000\u0001\u001f")"},
                                         TextCase{"SlashAndDeleteKept", "a/b\x7f", "\"a/b\x7f\""},
                                         TextCase{"ValidUtf8Kept", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80",
                                                  "\"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\""},
                                         // Invalid UTF-8 is replaced by U+FFFD, one per maximal invalid prefix.
                                         TextCase{"InvalidByteReplaced",
                                                  "a\xff"
                                                  "b",
                                                  "\"a\xEF\xBF\xBD"
                                                  "b\""},
                                         TextCase{"CutSequenceReplacedOnce", "\xE2\x82", "\"\xEF\xBF\xBD\""},
                                         TextCase{"MissingContinuationReplaced", "\xC3(", "\"\xEF\xBF\xBD(\""},
                                         TextCase{"EncodedSurrogateReplacedPerByte", "\xED\xA0\x80",
                                                  "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
                                         TextCase{"AboveTheLastCodePointReplacedPerByte", "\xF4\x90\x80\x80",
                                                  "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}),
                         test_support::CaseName{});

struct FloatCase {
  const char* name;
  double value;
  std::string text;
  TEST_CASE_PRINTS_NAME(FloatCase)
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestFormWithPointAndExponentRules) { EXPECT_EQ(float_text(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Writer, FloatText,
    testing::Values(
        FloatCase{"WholeNumberGetsAPoint", 3.0, "3.0"}, FloatCase{"HundredsStayDigits", 120.0, "120.0"},
        FloatCase{"TensStayDigits", 90.0, "90.0"}, FloatCase{"ShortestDecimal", 0.1, "0.1"},
        FloatCase{"Negative", -2.5, "-2.5"}, FloatCase{"Zero", 0.0, "0.0"}, FloatCase{"MinusZero", -0.0, "-0.0"},
        FloatCase{"ManyDigitsBeforeThePoint", 123456789.125, "123456789.125"},
        FloatCase{"SixteenDigitsStayDigits", 9999999999999998.0, "9999999999999998.0"},
        FloatCase{"SeventeenDigitsTakeTheExponent", 1e16, "1e16"},
        FloatCase{"ExponentWithFraction", 1.2345e20, "1.2345e20"}, FloatCase{"NegativeWithExponent", -1e300, "-1e300"},
        FloatCase{"HundredThousandthStaysDecimal", 0.00001, "0.00001"},
        FloatCase{"TwoDigitsSmallStayDecimal", 0.000012, "0.000012"},
        FloatCase{"MillionthTakesTheExponent", 1e-6, "1e-6"}, FloatCase{"SmallerTakesTheExponent", 1.5e-7, "1.5e-7"},
        FloatCase{"SmallestSubnormal", 5e-324, "5e-324"},
        FloatCase{"LargestDouble", 1.7976931348623157e308, "1.7976931348623157e308"},
        FloatCase{"NotANumberIsNull", std::numeric_limits<double>::quiet_NaN(), "null"},
        FloatCase{"InfinityIsNull", std::numeric_limits<double>::infinity(), "null"},
        FloatCase{"MinusInfinityIsNull", -std::numeric_limits<double>::infinity(), "null"}),
    test_support::CaseName{});

TEST(Writer, FloatTextReadsBackToTheSameValue) {
  std::mt19937_64 random(20240611);
  for (int k = 0; k < 100000; ++k) {
    double value = 0;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, value) << text;
  }
}

TEST(Writer, IndentedLayoutOfAPromptList) {
  const std::vector<test::Entry> entries{{"id-1", "Vexorant", true, std::nullopt}};
  EXPECT_EQ(write_indented(entries),
            "[\n"
            "  {\n"
            "    \"id\": \"id-1\",\n"
            "    \"term\": \"Vexorant\",\n"
            "    \"keep\": true\n"
            "  }\n"
            "]");
  EXPECT_EQ(write_indented(std::vector<test::Entry>{}), "[]");
  EXPECT_EQ(write_indented(test::Facts{}), "{}");
  EXPECT_EQ(write_indented(test::Transcribe{"m", "", std::nullopt, {}}),
            "{\n  \"model\": \"m\",\n  \"language\": \"\",\n  \"formats\": []\n}");
}

TEST(Writer, IndentedFormEscapesLikeTheCompactForm) {
  const std::vector<test::Entry> entries{{"1", "中文 \"q\"\n", false, ""}};
  EXPECT_EQ(write_indented(entries),
            "[\n  {\n    \"id\": \"1\",\n    \"term\": \"中文 \\\"q\\\"\\n\",\n    \"keep\": false,\n"
            "    \"notes\": \"\"\n  }\n]");
}

TEST(Writer, FreeValuesInNameOrderWithoutThrowing) {
  const nlohmann::json value = {{"b", 1},
                                {"a", {1.0, -2, "x\xff", nullptr, true}},
                                {"c", std::numeric_limits<double>::quiet_NaN()},
                                {"d", nlohmann::json::object()}};
  EXPECT_EQ(write_text(value), "{\"a\":[1.0,-2,\"x\xEF\xBF\xBD\",null,true],\"b\":1,\"c\":null,\"d\":{}}");
}

}  // namespace
}  // namespace vexorant::json
