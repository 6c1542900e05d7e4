// Release ordering with build metadata.
#include "commands/updater/release_order.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace vexorant::commands::updater {

namespace {

// Orders two releases by comparing the versions first and, on a tie, their build identifiers pair
// by pair. Numeric identifiers are compared as digit strings and are not converted to integers, so
// their length cannot overflow anything. Updater::check offers a release only when this order puts
// it above the running one.
bool is_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// Needs a non-empty text, which is_digits has assured. All zeros shrink to one digit: "000" gives
// "0".
std::string_view without_leading_zeros(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a);
  const bool b_numeric = is_digits(b);
  if (a_numeric && b_numeric) {
    const std::string_view a_value = without_leading_zeros(a);
    const std::string_view b_value = without_leading_zeros(b);
    // Without leading zeros the longer number is the larger, so "9" comes before "10"; at equal
    // length, text order is number order.
    if (a_value.size() != b_value.size()) return a_value.size() <=> b_value.size();
    if (auto c = a_value <=> b_value; c != 0) return c;
    // Equal values: the spelling with fewer leading zeros comes first.
    return a.size() <=> b.size();
  }
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

}  // namespace

std::strong_ordering compare_releases(const config::SemanticVersion& a, const config::SemanticVersion& b) {
  // Build metadata is looked at only when this comparison finds the versions equal.
  if (auto c = a <=> b; c != 0) return c;
  const std::size_t common = std::min(a.build.size(), b.build.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto c = compare_build_identifier(a.build[i], b.build[i]); c != 0) return c;
  }
  return a.build.size() <=> b.build.size();
}

}  // namespace vexorant::commands::updater
