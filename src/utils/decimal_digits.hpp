// A count written as plain decimal digits, as HTTP writes lengths and byte positions
// (Content-Length, Range): no sign, no blank, no fraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vexorant::utils {

// The value when the text is one or more ASCII digits and fits in 64 bits, else none.
std::optional<std::uint64_t> parse_decimal_digits(std::string_view text);

}  // namespace vexorant::utils
