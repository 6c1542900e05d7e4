// Numbers as the media tools print them and as filter arguments carry them.
#include "media/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vexorant::media {
namespace {

// Checks three number and text conversions: reading a whole string as a double, taking the leading
// number characters of a string, and writing a float without an exponent. The reading cases sit in
// a table with the expected double or no value, so a new input is one more row.
struct ParseCase {
  const char* text;
  std::optional<double> value;  // NaN compared as NaN
};

// Overflow and underflow still parse: 1e400 gives infinity and 1e-400 gives zero. Stray characters
// do not, not even one space at either end.
const ParseCase kParseCases[] = {
    {"12.5", 12.5},
    {"-3", -3.0},
    {"+3", 3.0},
    {".5", 0.5},
    {"5.", 5.0},
    {"1e3", 1000.0},
    {"1E-2", 0.01},
    {"2.5e+1", 25.0},
    {"-inf", -HUGE_VAL},
    {"Infinity", HUGE_VAL},
    {"NaN", NAN},
    {"1e400", HUGE_VAL},
    {"1e-400", 0.0},
    {"", std::nullopt},
    {".", std::nullopt},
    {"-", std::nullopt},
    {"e5", std::nullopt},
    {"1e", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"1.2.3", std::nullopt},
    {"0x10", std::nullopt},
    {"nan(1)", std::nullopt},
    {"15.0|", std::nullopt},
    {"N/A", std::nullopt},
};

TEST(NumberText, ParsesTheWholeTextAsADecimalFloat) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_decimal_float(c.text);
    // A mismatch ends the whole test here, before an empty result could be dereferenced.
    ASSERT_EQ(parsed.has_value(), c.value.has_value());
    if (!c.value) continue;
    // NaN is unequal to itself, so EXPECT_EQ could not pass.
    if (std::isnan(*c.value)) {
      EXPECT_TRUE(std::isnan(*parsed));
    } else {
      EXPECT_EQ(*parsed, *c.value);
    }
  }
}

TEST(NumberText, LeadingNumberCharacters) {
  EXPECT_EQ(leading_number_chars("12.5 | silence"), "12.5");
  // The exponent is cut off, leaving -0.02.
  EXPECT_EQ(leading_number_chars("-0.02e5"), "-0.02");
  EXPECT_EQ(leading_number_chars("x1"), "");
}

TEST(NumberText, ShortestFloatTextWithoutAFractionOnWholeValues) {
  const std::pair<float, const char*> cases[] = {
      {-35.0F, "-35"},
      {0.3F, "0.3"},
      {8.0F, "8"},
      {-23.0F, "-23"},
      {-1.5F, "-1.5"},
      {0.1F, "0.1"},
      {1e20F, "100000000000000000000"},
      {1.5e-7F, "0.00000015"},
      {0.0F, "0"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(shortest_float_text(value), text);
  }
}

}  // namespace
}  // namespace vexorant::media
