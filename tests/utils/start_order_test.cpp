// Ordering timed items by start, with either place for starts that are not numbers.
#include "utils/start_order.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vexorant::utils {
namespace {

struct Item {
  double start = 0.0;
  std::string name;
};

// NaN compares false with everything, itself included, so a plain less-than gives these items no
// place of their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StartOrder, StableByStartWithEitherPlaceForNonNumbers) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    UnorderedStarts unordered;
    std::vector<std::string> order;
  };
  // Two starts of 1.0 and two NaN starts, each pair apart in the input, so the expected a1, a2 and
  // x, y show that both groups keep their input order.
  const std::vector<Item> mixed{{3.0, "c"}, {kNaN, "x"}, {1.0, "a1"}, {-1.0, "neg"}, {1.0, "a2"}, {kNaN, "y"}};
  const Case cases[] = {
      {"non-numbers last", mixed, UnorderedStarts::go_last, {"neg", "a1", "a2", "c", "x", "y"}},
      {"non-numbers last, even from the front",
       {{kNaN, "x"}, {2.0, "b"}, {kNaN, "y"}, {1.0, "a"}},
       UnorderedStarts::go_last,
       {"a", "b", "x", "y"}},
      // Only a strictly earlier start moves ahead, and nothing is earlier than a NaN start.
      {"non-numbers equal to all",
       {{kNaN, "x"}, {2.0, "b"}, {1.0, "a"}},
       UnorderedStarts::count_as_equal,
       {"x", "a", "b"}},
      {"equal starts keep their order, more than one merge deep",
       {{5.0, "e"}, {2.0, "b1"}, {4.0, "d"}, {2.0, "b2"}, {1.0, "a"}, {2.0, "b3"}, {3.0, "c"}, {2.0, "b4"}, {0.0, "z"}},
       UnorderedStarts::count_as_equal,
       {"z", "a", "b1", "b2", "b3", "b4", "c", "d", "e"}},
      {"one item", {{kNaN, "x"}}, UnorderedStarts::go_last, {"x"}},
  };
  for (const Case& c : cases) {
    // The sort works in place and the case is const, so it gets a copy.
    std::vector<Item> items = c.items;
    stable_sort_by_start(items, c.unordered);
    // Names are compared, not starts: a NaN start would not equal itself, and equal starts such as
    // the four 2.0 items could swap unnoticed.
    std::vector<std::string> names;
    for (const Item& item : items) names.push_back(item.name);
    EXPECT_EQ(names, c.order) << c.name;
  }
}

}  // namespace
}  // namespace vexorant::utils
