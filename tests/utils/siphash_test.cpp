#include "utils/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vexorant::utils {
namespace {

SipKey counting_key() {
  SipKey key{};
  for (std::uint8_t i = 0; i < 16; ++i) key[i] = i;
  return key;
}

std::vector<std::uint8_t> counting_message(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  for (std::size_t i = 0; i < length; ++i) message[i] = static_cast<std::uint8_t>(i);
  return message;
}

// The reference paper's worked example (key 00..0f, message 00..0e) and the first
// entries of its vector table, which cover an empty message, a partial block and a
// whole block: together they pin the rounds, the padding and the length byte.
TEST(SipHash, ReferenceVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {15, 0xa129ca6149be45e5ULL},
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {8, 0x93f5f5799a932462ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siphash_2_4(counting_key(), counting_message(c.length)), c.expected) << c.length;
  }
}

TEST(SipHash, FewerRoundsGiveAnotherDigest) {
  const auto message = counting_message(8);
  EXPECT_NE(siphash_1_3(counting_key(), message), siphash_2_4(counting_key(), message));
  EXPECT_EQ(siphash_1_3(SipKey{}, message), siphash_1_3(SipKey{}, message));
}

}  // namespace
}  // namespace vexorant::utils
