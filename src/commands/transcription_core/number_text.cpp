// Reading and writing numbers of the media tools' texts.
#include "commands/transcription_core/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace vexorant::commands::transcription_core {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits with at most one point and at least one digit, then an optional exponent.
bool is_decimal_form(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (is_ascii_digit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == text.size()) return true;
  if (text[i] != 'e' && text[i] != 'E') return false;
  ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (!is_ascii_digit(text[i])) return false;
  }
  return true;
}

// Roughly where the first significant digit of a decimal form stands: positive for
// magnitudes of 1 and more, zero or negative below.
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

std::optional<double> parse_decimal_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (equals_ignoring_ascii_case(text, "nan")) return std::nan("");
  if (!is_decimal_form(text)) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, as the magnitude says.
    value = decimal_magnitude(text) > 0 ? HUGE_VAL : 0.0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string_view leading_number_chars(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (is_ascii_digit(text[n]) || text[n] == '.' || text[n] == '-')) ++n;
  return text.substr(0, n);
}

std::string shortest_float_text(float value) {
  // fmt writes the shortest form that reads back, without ".0" on whole values, but with
  // an exponent for large and tiny magnitudes; a filter argument wants plain digits.
  std::string text = fmt::format("{}", value);
  const std::size_t e = text.find('e');
  if (e == std::string::npos) return text;
  const long exponent = std::stol(text.substr(e + 1));
  std::string sign;
  std::string digits;
  long point = 0;  // digits before the point
  for (std::size_t i = 0; i < e; ++i) {
    const char c = text[i];
    if (c == '-') {
      sign = "-";
    } else if (c == '.') {
      point = static_cast<long>(digits.size());
    } else {
      digits += c;
    }
  }
  if (text.find('.') == std::string::npos) point = static_cast<long>(digits.size());
  point += exponent;
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  if (point >= static_cast<long>(digits.size())) {
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  }
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

}  // namespace vexorant::commands::transcription_core
