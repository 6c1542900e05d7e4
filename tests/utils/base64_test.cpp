// The strict Base64 codec: the RFC 4648 vectors both ways, and every non-canonical text
// refused, so that exactly one text decodes to a given byte string.
#include <gtest/gtest.h>

#include <string>

#include "utils/base64.hpp"

namespace vexorant::utils {
namespace {

struct Vector {
  std::string bytes;
  std::string text;
};

class Base64VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64VectorTest, EncodesAndDecodesTheStandardForm) {
  EXPECT_EQ(encode_base64(GetParam().bytes), GetParam().text);
  const auto decoded = decode_base64(GetParam().text);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(*decoded, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648AndBinary, Base64VectorTest,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="}, Vector{"fo", "Zm8="},
                                           Vector{"foo", "Zm9v"}, Vector{"foob", "Zm9vYg=="},
                                           Vector{"fooba", "Zm9vYmE="}, Vector{"foobar", "Zm9vYmFy"},
                                           // Both symbols beyond the letters and digits.
                                           Vector{std::string("\xfb\xff\xbf", 3), "+/+/"},
                                           Vector{std::string("\0\0", 2), "AAA="}));

struct Refusal {
  std::string text;
  std::string error;
};

class Base64RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(Base64RefusalTest, RefusesTextsThatAreNotCanonical) {
  const auto decoded = decode_base64(GetParam().text);
  ASSERT_FALSE(decoded) << "decoded " << GetParam().text;
  EXPECT_EQ(decoded.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    NonCanonical, Base64RefusalTest,
    ::testing::Values(Refusal{"Zg", "Invalid Base64 length 2"},                // padding left off
                      Refusal{"Zg=", "Invalid Base64 length 3"},               // padding cut short
                      Refusal{"Zh==", "Invalid Base64 trailing bits at offset 1"},  // "f" with stray bits
                      Refusal{"Zm9=", "Invalid Base64 trailing bits at offset 2"},  // "fo" with stray bits
                      Refusal{"Z===", "Invalid Base64 padding at offset 1"},
                      Refusal{"Zg=a", "Invalid Base64 padding at offset 2"},
                      Refusal{"Zg==Zm9v", "Invalid Base64 padding at offset 2"},  // padding mid-text
                      Refusal{"Zm9v====", "Invalid Base64 padding at offset 4"},
                      Refusal{"Zm9v\nYmFy", "Invalid Base64 length 9"},
                      Refusal{" m9v", "Invalid Base64 symbol at offset 0"},  // white space
                      Refusal{"Zm9-", "Invalid Base64 symbol at offset 3"},  // URL-safe alphabet
                      Refusal{"Zm9_", "Invalid Base64 symbol at offset 3"},
                      Refusal{"Zm9v\xc3\xa9YQ", "Invalid Base64 symbol at offset 4"}));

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
