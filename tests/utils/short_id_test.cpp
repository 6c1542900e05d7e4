// The short form of ids in log lines.
#include "utils/short_id.hpp"

#include <gtest/gtest.h>

namespace vexorant::utils {
namespace {

TEST(ShortId, IsTheFirstEightCharacters) {
  EXPECT_EQ(short_id("0123456789abcdef"), "01234567");
  EXPECT_EQ(short_id("abc"), "abc");
  EXPECT_EQ(short_id("äöüßéèêëx"), "äöüßéèêë");  // characters, not bytes
}

}  // namespace
}  // namespace vexorant::utils
