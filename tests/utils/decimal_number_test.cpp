// The one strict grammar of decimal number texts, at its edges.
#include "utils/decimal_number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace vexorant::utils {
namespace {

// A refused text gives no value at all, which keeps it apart from a text that reads as zero. A
// number out of a double's range is not refused: it becomes an infinity or zero.
TEST(DecimalNumber, ReadsOnlyTheStrictForm) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // This is 1e-401 written out in digits, far below the smallest double, so the range handling
  // cannot depend on seeing an exponent.
  const std::string many_zeros = "0." + std::string(400, '0') + "1";
  const Case cases[] = {
      {"12.5", 12.5},
      {"-3", -3.0},
      {"+3", 3.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"007", 7.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"2.5e+1", 25.0},
      {"1e400", HUGE_VAL},
      {"-1e400", -HUGE_VAL},
      {"1e-400", 0.0},
      {many_zeros, 0.0},  // too small without any exponent
      {"1" + std::string(400, '0'), HUGE_VAL},
      {"", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"nan", std::nullopt},
      {"N/A", std::nullopt},
  };
  for (const Case& c : cases) {
    // The message shows only the first 20 characters, as two of the texts run to 400 digits and
    // more.
    EXPECT_EQ(parse_decimal_number(c.text), c.value) << c.text.substr(0, 20);
  }
}

// Zero and negative zero compare equal, so the table above cannot tell them apart and the sign bit
// is read directly.
TEST(DecimalNumber, KeepsTheSignOfZero) {
  EXPECT_TRUE(std::signbit(*parse_decimal_number("-0")));
  EXPECT_TRUE(std::signbit(*parse_decimal_number("-1e-400")));
  EXPECT_FALSE(std::signbit(*parse_decimal_number("+0.0")));
}

}  // namespace
}  // namespace vexorant::utils
