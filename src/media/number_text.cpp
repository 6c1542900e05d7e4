// Reading and writing numbers of the media tools' texts.
#include "media/number_text.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "utils/ascii.hpp"
#include "utils/decimal_number.hpp"

namespace vexorant::media {

std::optional<double> parse_decimal_float(std::string_view text) {
  std::string_view word = text;
  bool negative = false;
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
    negative = word.front() == '-';
    word.remove_prefix(1);
  }
  if (utils::equals_ignoring_ascii_case(word, "inf") || utils::equals_ignoring_ascii_case(word, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (utils::equals_ignoring_ascii_case(word, "nan")) return std::nan("");
  return utils::parse_decimal_number(text);
}

std::string_view leading_number_chars(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (utils::is_ascii_digit(text[n]) || text[n] == '.' || text[n] == '-')) ++n;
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
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

}  // namespace vexorant::media
