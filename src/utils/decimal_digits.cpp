// Plain digit counts.
#include "utils/decimal_digits.hpp"

#include <charconv>

namespace vexorant::utils {

std::optional<std::uint64_t> parse_decimal_digits(std::string_view text) {
  // The digit check refuses a sign, a blank or trailing text, so only overflow is left for
  // from_chars to report: 18446744073709551615 is read, 18446744073709551616 gives none.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vexorant::utils
