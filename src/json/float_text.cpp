// Shortest round-trip float text, laid out in plain or exponent form.
#include "json/float_text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace vexorant::json {

namespace {

// Values that are a whole number of thousandths, as times to the millisecond are, from
// 0.001 up to 2^33: their decimal form is the shortest that reads back. Every other
// decimal within reach of the value lies closer than a thousandth (a last place there is
// below 2^-20), so one with as few digits would have to be that same multiple of a
// thousandth. Appends and returns true only for such a value.
bool append_thousandths(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  if (!(magnitude >= 0.001 && magnitude < 8589934592.0)) return false;
  const auto count = static_cast<std::uint64_t>(magnitude * 1000.0 + 0.5);
  if (static_cast<double>(count) / 1000.0 != magnitude) return false;
  if (value < 0.0) out.push_back('-');
  std::array<char, 24> buffer{};
  const auto whole = std::to_chars(buffer.data(), buffer.data() + buffer.size(), count / 1000);
  char* at = whole.ptr;
  *at++ = '.';
  const auto thousandths = static_cast<unsigned>(count % 1000);
  if (thousandths == 0) {
    *at++ = '0';
  } else {
    at[0] = static_cast<char>('0' + thousandths / 100);
    at[1] = static_cast<char>('0' + thousandths / 10 % 10);
    at[2] = static_cast<char>('0' + thousandths % 10);
    at += 3;
    while (at[-1] == '0') --at;
  }
  out.append(buffer.data(), at);
  return true;
}

}  // namespace

void append_float(std::string& out, double value) {
  if (append_thousandths(out, value)) return;
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // Scientific form gives the shortest digits and the decimal exponent: "-1.2345e+02".
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // Replies carry many numbers (a cue list has two per cue): the pieces are taken apart in
  // place rather than in temporary texts.
  const auto e = text.find('e');
  std::array<char, 32> digit_buffer{};
  std::size_t digit_count = 0;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digit_buffer[digit_count++] = c;
  }
  const std::string_view digits(digit_buffer.data(), digit_count);
  std::string_view exponent_text = text.substr(e + 1);
  const bool negative_exponent = exponent_text.front() == '-';
  if (exponent_text.front() == '-' || exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  for (const char c : exponent_text) exponent = exponent * 10 + (c - '0');
  if (negative_exponent) exponent = -exponent;
  const int length = static_cast<int>(digits.size());
  // Number of digits before the decimal point in plain form.
  const int point = exponent + 1;

  if (point > 16 || point <= -5) {
    out.push_back(digits.front());
    if (length > 1) {
      out.push_back('.');
      out.append(digits.substr(1));
    }
    out.push_back('e');
    std::array<char, 8> exponent_buffer{};
    const auto written =
        std::to_chars(exponent_buffer.data(), exponent_buffer.data() + exponent_buffer.size(), exponent);
    out.append(exponent_buffer.data(), written.ptr);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else {
    out.append(digits.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(digits.substr(static_cast<std::size_t>(point)));
  }
}

std::string float_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

}  // namespace vexorant::json
