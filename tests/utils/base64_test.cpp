// The strict Base64 codec: the RFC 4648 vectors both ways, and every non-canonical text
// refused, so that exactly one text decodes to a given byte string.
#include <gtest/gtest.h>

#include <string>

#include "support/case_names.hpp"
#include "utils/base64.hpp"

namespace vexorant::utils {
namespace {

// One pair that has to hold in both directions. The bytes are raw and may contain zero bytes, so
// they are kept in a string with its own length.
struct Vector {
  const char* name;
  std::string bytes;
  std::string text;
  TEST_CASE_PRINTS_NAME(Vector, text)
};

class Base64VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64VectorTest, EncodesAndDecodesTheStandardForm) {
  EXPECT_EQ(encode_base64(GetParam().bytes), GetParam().text);
  const auto decoded = decode_base64(GetParam().text);
  // Stops here on a refusal and prints its reason, since the next line dereferences the result.
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, GetParam().bytes);
}

// The binary strings are built with an explicit count, because a plain literal would end at its
// first zero byte. FB FF BF splits into the six-bit values 62, 63, 62, 63, which are the symbols
// "+/+/". Two zero bytes fill three symbols and leave one pad.
INSTANTIATE_TEST_SUITE_P(Rfc4648AndBinary, Base64VectorTest,
                         ::testing::Values(Vector{"Empty", "", ""}, Vector{"OneByte", "f", "Zg=="},
                                           Vector{"TwoBytes", "fo", "Zm8="}, Vector{"ThreeBytes", "foo", "Zm9v"},
                                           Vector{"FourBytes", "foob", "Zm9vYg=="},
                                           Vector{"FiveBytes", "fooba", "Zm9vYmE="},
                                           Vector{"SixBytes", "foobar", "Zm9vYmFy"},
                                           // Both symbols beyond the letters and digits.
                                           Vector{"PlusAndSlash", std::string("\xfb\xff\xbf", 3), "+/+/"},
                                           Vector{"ZeroBytes", std::string("\0\0", 2), "AAA="}),
                         test_support::CaseName{});

// The error is compared whole, so the wording and the offset of each message are pinned too.
// Offsets count bytes from zero.
struct Refusal {
  const char* name;
  std::string text;
  std::string error;
  TEST_CASE_PRINTS_NAME(Refusal, text)
};

class Base64RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(Base64RefusalTest, RefusesTextsThatAreNotCanonical) {
  const auto decoded = decode_base64(GetParam().text);
  ASSERT_FALSE(decoded) << "decoded " << GetParam().text;
  EXPECT_EQ(decoded.error(), GetParam().error);
}

// The length is checked first: the text with a line break is refused for its 9 bytes, not for the
// break. A stray bit is one the decoded bytes have no room for: "g" is 100000 and "Zg==" is good,
// while "h" is 100001 and its last four bits must be zero. A padding error names the first pad of
// the text, even where the wrong symbol comes after it, as in "Zg=a".
INSTANTIATE_TEST_SUITE_P(
    NonCanonical, Base64RefusalTest,
    ::testing::Values(Refusal{"PaddingLeftOff", "Zg", "Invalid Base64 length 2"},
                      Refusal{"PaddingCutShort", "Zg=", "Invalid Base64 length 3"},
                      Refusal{"OneByteWithStrayBits", "Zh==", "Invalid Base64 trailing bits at offset 1"},
                      Refusal{"TwoBytesWithStrayBits", "Zm9=", "Invalid Base64 trailing bits at offset 2"},
                      Refusal{"ThreePads", "Z===", "Invalid Base64 padding at offset 1"},
                      Refusal{"SymbolAfterAPad", "Zg=a", "Invalid Base64 padding at offset 2"},
                      Refusal{"PaddingMidText", "Zg==Zm9v", "Invalid Base64 padding at offset 2"},
                      Refusal{"GroupOfPads", "Zm9v====", "Invalid Base64 padding at offset 4"},
                      Refusal{"LineBreak", "Zm9v\nYmFy", "Invalid Base64 length 9"},
                      Refusal{"WhiteSpace", " m9v", "Invalid Base64 symbol at offset 0"},
                      Refusal{"UrlSafeMinus", "Zm9-", "Invalid Base64 symbol at offset 3"},
                      Refusal{"UrlSafeUnderscore", "Zm9_", "Invalid Base64 symbol at offset 3"},
                      Refusal{"NonAsciiLetter", "Zm9v\xc3\xa9YQ", "Invalid Base64 symbol at offset 4"}),
    test_support::CaseName{});

// Lengths 1 to 3 end a group with one, two and no missing bytes; 4 and 5 do the same after a full
// group. The string repeats a single value, so that value stands at each position the length
// offers.
TEST(Base64RoundTripTest, EveryByteValueAtEveryPositionOfAGroup) {
  for (std::size_t length = 1; length <= 5; ++length) {
    for (int value = 0; value < 256; ++value) {
      const std::string bytes(length, static_cast<char>(value));
      const auto decoded = decode_base64(encode_base64(bytes));
      ASSERT_TRUE(decoded) << "length " << length << ", byte " << value << ": " << decoded.error();
      ASSERT_EQ(*decoded, bytes) << "length " << length << ", byte " << value;
    }
  }
}

}  // namespace
}  // namespace vexorant::utils
