// The CJK blocks at both ends of each range and one step outside.
#include "utils/cjk_ranges.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace vexorant::utils {
namespace {

TEST(CjkRanges, EachBlockHoldsItsEndsAndNothingNextToThem) {
  struct Case {
    const char* name;
    bool (*holds)(std::int32_t);
    std::int32_t first;
    std::int32_t last;
  };
  const Case cases[] = {
      {"unified", is_cjk_unified_ideograph, 0x4E00, 0x9FFF},
      {"extension A", is_cjk_extension_a, 0x3400, 0x4DBF},
      {"extension B", is_cjk_extension_b, 0x20000, 0x2A6DF},
      {"extensions C to E", is_cjk_extension_c_to_e, 0x2A700, 0x2CEAF},
      {"compatibility", is_cjk_compatibility_ideograph, 0xF900, 0xFAFF},
      {"kana", is_kana, 0x3040, 0x30FF},
      {"Hangul", is_hangul_syllable, 0xAC00, 0xD7AF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.holds(c.first));
    EXPECT_TRUE(c.holds(c.last));
    EXPECT_FALSE(c.holds(c.first - 1));
    EXPECT_FALSE(c.holds(c.last + 1));
  }
  EXPECT_FALSE(is_kana(-1));  // an invalid sequence is in no block
}

}  // namespace
}  // namespace vexorant::utils
