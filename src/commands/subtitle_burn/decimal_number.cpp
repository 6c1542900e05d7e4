// Strict decimal number texts.
#include "commands/subtitle_burn/decimal_number.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace vexorant::commands::subtitle_burn {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_digit(text[pos])) ++pos;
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

}  // namespace

std::optional<double> parse_decimal_number(std::string_view text) {
  if (!has_decimal_form(text)) return std::nullopt;
  // from_chars takes no leading "+"; the form is already checked, so it reads the rest whole.
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // A huge exponent is infinite and a tiny one is zero, as a plain decimal reading gives.
    const bool negative = text.front() == '-';
    const std::size_t e = text.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vexorant::commands::subtitle_burn
