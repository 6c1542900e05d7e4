// The text writer: string escaping, invalid UTF-8 replacement, float text, the indented
// layout, and free JSON values written in name order.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/fixtures.hpp"
#include "json/float_text.hpp"
#include "json/io.hpp"
#include "support/case_names.hpp"

namespace vexorant::json {
namespace {

// Pins the exact bytes the writer puts out. Two tables, one of strings and one of doubles, compare
// whole outputs for chosen inputs; the loops after them sweep positions and random doubles and
// check the results against reading back or a separate conversion. The last tests write whole
// structures, so layout, left-out members and name order are checked together with the escaping.
struct TextCase {
  const char* name;
  std::string input;
  std::string written;
  TEST_CASE_PRINTS_NAME(TextCase, input)
};

class StringEscapes : public testing::TestWithParam<TextCase> {};

// The writer adds the surrounding quotes itself, so each expected text carries them.
TEST_P(StringEscapes, EscapeOnlyWhatMustBe) {
  Writer w;
  w.string(GetParam().input);
  EXPECT_EQ(w.text(), GetParam().written);
}

// The control-character input gives its length, 3, because a string built from the pointer alone
// would end at its first byte, zero. The literal after \xff is split since a hex escape would take
// the b as one more digit. How many replacements come out depends on where a sequence stops being
// possible: E2 82 is the start of a real character and counts once, but after ED no A0 may follow,
// so ED, A0 and 80 are replaced one by one. F4 90 passes U+10FFFF in the same way and gives four.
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

// Long plain runs are passed over in pieces: a character to escape or replace is found
// wherever it stands, and well-formed sequences between them are kept.
TEST(Writer, EscapesAreFoundAtEveryPlaceOfALongText) {
  // Views carry their length, so a fragment can hold a zero byte. The written form leaves out the
  // quotes.
  struct Special {
    std::string_view input;
    std::string_view written;
  };
  // The space stands right after 0x1f, the last control character, so a range check that is off by
  // one shows up here.
  const Special specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {std::string_view("\0", 1), "\\u0000"},
      {"\x1f", "\\u001f"},
      {" ", " "},
      {"\x7f", "\x7f"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xE4\xB8", "\xEF\xBF\xBD"},
  };
  for (const Special& special : specials) {
    // Moving the fragment through offsets 0 to 20 puts it at each place of an 8 or 16 byte block
    // and also behind a full one, so a scan that works in blocks is tried at its seams.
    for (std::size_t before = 0; before <= 20; ++before) {
      const std::string head(before, 'a');
      // A z is no continuation byte, so it ends the cut sequence E4 B8, which must become one
      // replacement with the tail left whole.
      const std::string tail(13, 'z');
      std::string text = head;
      text += special.input;
      text += tail;
      Writer w;
      w.string(text);
      EXPECT_EQ(w.text(), "\"" + head + std::string(special.written) + tail + "\"") << before;
    }
  }
}

struct FloatCase {
  const char* name;
  double value;
  std::string text;
  TEST_CASE_PRINTS_NAME(FloatCase)
};

class FloatText : public testing::TestWithParam<FloatCase> {};

TEST_P(FloatText, ShortestFormWithPointAndExponentRules) { EXPECT_EQ(float_text(GetParam().value), GetParam().text); }

// The form follows the size of the number without its sign: plain digits from 1e-5 up to below
// 1e16, an exponent outside. 9999999999999998 is the last double before 1e16. The exponent form
// gets no added ".0" and no plus sign, so 1e16 stays "1e16". NaN and the infinities have no JSON
// number and become null.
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

// Random bit patterns, not random values, let exponents of all sizes turn up, very small and very
// large ones included. The fixed seed makes a failure repeatable.
TEST(Writer, FloatTextReadsBackToTheSameValue) {
  std::mt19937_64 random(20240611);
  for (int k = 0; k < 100000; ++k) {
    double value = 0;
    const std::uint64_t bits = random();
    std::memcpy(&value, &bits, sizeof value);
    // NaN and the infinities are written as null, which cannot be read back as a number.
    if (!std::isfinite(value)) continue;
    const std::string text = float_text(value);
    // Reading back would accept "1e+16" as well, so the missing plus sign needs its own check.
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    ASSERT_EQ(back, value) << text;
  }
}

// From 1e-5 up to 1e16 the text is the shortest fixed form that reads back, with ".0" on
// whole numbers: for times to the millisecond (most of the numbers replies carry), for
// fewer or more decimals, and for any value of the range.
TEST(Writer, FloatTextOfThePlainRangeIsTheShortestFixedForm) {
  // The independent answer: without a precision, to_chars gives the fewest digits that read back.
  // It writes 120.0 as "120", hence the added ".0".
  const auto fixed = [](double value) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    std::string text(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  };
  std::mt19937_64 random(20261215);
  std::uniform_int_distribution<std::int64_t> count(1, 20'000'000'000'000);
  std::uniform_int_distribution<int> places(0, 6);
  std::uniform_real_distribution<double> exponent(-5.0, 16.0);
  std::vector<double> values;
  for (int k = 0; k < 200000; ++k) {
    static constexpr double kScales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
    // The shift, a multiple of 7 bits from 0 to 42, spreads the counts over many sizes, and the
    // scale is drawn separately. A count of 1234567 over 1000 gives 1234.567.
    const double scaled = static_cast<double>(count(random) >> places(random) * 7) / kScales[places(random)];
    values.push_back(scaled);
    // A uniform exponent gives each power of ten an equal share; uniform values would nearly all
    // be large.
    values.push_back(std::pow(10.0, exponent(random)));
  }
  // 8589934592 is 2^33, and 9007199254740.993 in thousandths is 2^53 + 1. The others stand close
  // to whole numbers or need many digits, as 0.1 + 0.2 does with 0.30000000000000004.
  for (const double edge : {0.001, 0.0015, 0.0005, 0.00001, 8589934591.999, 8589934592.001, 9007199254740.993, 999.9995,
                            999.9999999999999, 1000.0000000000001, 123.456, 0.1 + 0.2}) {
    values.push_back(edge);
  }
  for (const double value : values) {
    // Some generated values fall outside the plain range: a count shifted down to 0, or 1 over
    // 1000000, which is 1e-6.
    if (!(value >= 1e-5 && value < 1e16)) continue;
    ASSERT_EQ(float_text(value), fixed(value)) << std::hexfloat << value;
    ASSERT_EQ(float_text(-value), "-" + fixed(value)) << std::hexfloat << value;
  }
}

// An absent optional leaves its member out, while an empty string is written as "". Empty lists
// and objects close on the same line, without an inner line break.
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

// The Chinese characters stay as they are; just the quotes and the line feed are escaped. The
// empty notes text is written, unlike the absent one in the layout test.
TEST(Writer, IndentedFormEscapesLikeTheCompactForm) {
  const std::vector<test::Entry> entries{{"1", "中文 \"q\"\n", false, ""}};
  EXPECT_EQ(write_indented(entries),
            "[\n  {\n    \"id\": \"1\",\n    \"term\": \"中文 \\\"q\\\"\\n\",\n    \"keep\": false,\n"
            "    \"notes\": \"\"\n  }\n]");
}

// The names are given with b first and come out sorted. The byte \xff would make the library's own
// dump throw with its default settings; here it is replaced. The 1.0 keeps its point beside the
// integer -2, and NaN becomes null.
TEST(Writer, FreeValuesInNameOrderWithoutThrowing) {
  const nlohmann::json value = {{"b", 1},
                                {"a", {1.0, -2, "x\xff", nullptr, true}},
                                {"c", std::numeric_limits<double>::quiet_NaN()},
                                {"d", nlohmann::json::object()}};
  EXPECT_EQ(write_text(value), "{\"a\":[1.0,-2,\"x\xEF\xBF\xBD\",null,true],\"b\":1,\"c\":null,\"d\":{}}");
}

}  // namespace
}  // namespace vexorant::json
