// Strict decimal number texts.
#include "utils/decimal_number.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <system_error>

#include "utils/ascii.hpp"

namespace vexorant::utils {

namespace {

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_ascii_digit(text[pos])) ++pos;
  return pos;
}

// Whether the text is [sign] (digits [. digits*] | . digits) [(e|E) [sign] digits].
bool has_decimal_form(std::string_view text) {
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  const std::size_t whole_end = skip_digits(text, pos);
  bool digits = whole_end > pos;
  pos = whole_end;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t fraction_end = skip_digits(text, pos + 1);
    digits = digits || fraction_end > pos + 1;
    pos = fraction_end;
  }
  if (!digits) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    const std::size_t exponent_end = skip_digits(text, pos);
    if (exponent_end == pos) return false;
    pos = exponent_end;
  }
  return pos == text.size();
}

// Roughly where the first significant digit of an unsigned decimal form stands: positive
// for magnitudes of 1 and more, zero or negative below. Out of range of a double, that
// tells an overflow from an underflow, whatever the split between digits and exponent.
long decimal_magnitude(std::string_view text) {
  const std::size_t exponent_at = text.find_first_of("eE");
  const std::string_view mantissa = text.substr(0, exponent_at);
  long exponent = 0;
  if (exponent_at != std::string_view::npos) {
    std::string_view digits = text.substr(exponent_at + 1);
    const bool minus = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    for (char c : digits) {
      exponent = std::min(exponent * 10 + (c - '0'), 1'000'000L);
    }
    if (minus) exponent = -exponent;
  }
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return -1'000'000;
  const long position = first < point ? static_cast<long>(point - first) : -static_cast<long>(first - point - 1);
  return position + exponent;
}

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  if (!has_decimal_form(text)) return std::nullopt;
  // from_chars takes no leading "+"; the sign is put back on the magnitude it reads.
  const bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    value = decimal_magnitude(text) > 0 ? HUGE_VAL : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace vexorant::utils
