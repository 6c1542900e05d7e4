// Substring tests over error texts and the status extraction, which accepts the digits
// and white space of every script as the patterns do, so that a status written in other
// digits is found and then refused instead of being skipped.
#include "commands/error_handling/error_text.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/ascii.hpp"
#include "utils/text_search.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::error_handling {

namespace {

using utils::contains_any;

// Reads exactly three decimal digits (of any script) at `pos`; the value when all three
// are ASCII, an empty answer with `matched` set when they are digits of another script.
struct DigitCapture {
  bool matched = false;
  std::optional<std::uint16_t> value;
  std::size_t end = 0;
};

DigitCapture capture_three_digits(std::string_view text, std::size_t pos) {
  DigitCapture capture;
  std::uint16_t value = 0;
  bool ascii = true;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size()) return {};
    const std::size_t start = pos;
    const std::int32_t c = utils::next_code_point(text, pos);
    if (!utils::is_decimal_digit(c)) return {};
    if (pos - start == 1 && c >= '0' && c <= '9') {
      value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    } else {
      ascii = false;
    }
  }
  capture.matched = true;
  capture.end = pos;
  if (ascii) capture.value = value;
  return capture;
}

// Skips one or more colons or white-space characters; npos when there is none.
std::size_t skip_separators(std::string_view text, std::size_t pos) {
  const std::size_t begin = pos;
  while (pos < text.size()) {
    std::size_t next = pos;
    const std::int32_t c = utils::next_code_point(text, next);
    if (c != ':' && !utils::is_white_space(c)) break;
    pos = next;
  }
  return pos == begin ? std::string_view::npos : pos;
}

// The capture of the leftmost match of `<word>[:\s]+(\d{3})`.
DigitCapture first_after_word(std::string_view text, std::string_view word) {
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const std::size_t digits = skip_separators(text, at + word.size());
    if (digits == std::string_view::npos) continue;
    DigitCapture capture = capture_three_digits(text, digits);
    if (capture.matched) return capture;
  }
  return {};
}

// The capture of the leftmost match of `\((\d{3})\)`.
DigitCapture first_in_parentheses(std::string_view text) {
  for (std::size_t at = text.find('('); at != std::string_view::npos; at = text.find('(', at + 1)) {
    DigitCapture capture = capture_three_digits(text, at + 1);
    if (capture.matched && capture.end < text.size() && text[capture.end] == ')') return capture;
  }
  return {};
}

// The text with every link blanked out: a port or a number in a path ("host:45031",
// "/v1/500") is no HTTP status, and a transport failure must not be read as one.
std::string without_links(std::string_view lowered) {
  std::string text(lowered);
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at)) {
    std::size_t begin = at;
    while (begin > 0 && std::isalpha(static_cast<unsigned char>(text[begin - 1]))) --begin;
    std::size_t end = at + 3;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])) &&
           std::string_view(")\"'<>").find(text[end]) == std::string_view::npos) {
      ++end;
    }
    text.replace(begin, end - begin, end - begin, ' ');
    at = end;
  }
  return text;
}

std::optional<std::uint16_t> usable_status(const DigitCapture& capture) {
  if (!capture.value || *capture.value < 100 || *capture.value > 599) return std::nullopt;
  return capture.value;
}

}  // namespace

bool is_quota_error(std::string_view lowered) {
  if (contains_any(lowered, {"quota exceeded", "quota has been exceeded", "insufficient_quota", "billing",
                             "exceeded your current quota"})) {
    return true;
  }
  return lowered.find("429") != std::string_view::npos && contains_any(lowered, {"daily", "monthly"});
}

bool is_region_error(std::string_view lowered) {
  return contains_any(lowered, {"user location is not supported for the api use", "gemini_region_unsupported"});
}

bool is_service_unavailable(std::string_view lowered) {
  return contains_any(lowered, {"service unavailable", "temporarily unavailable"});
}

std::optional<std::uint16_t> extract_http_status(std::string_view text) {
  const std::string unlinked = without_links(text);
  const std::string_view lowered = unlinked;
  const std::array<DigitCapture, 4> captures = {first_after_word(lowered, "status"), first_after_word(lowered, "http"),
                                                first_in_parentheses(lowered), first_after_word(lowered, "error")};
  for (const DigitCapture& capture : captures) {
    if (auto status = usable_status(capture)) return status;
  }
  for (std::uint16_t bare : {429, 500, 502, 503, 504, 401, 403, 400}) {
    if (lowered.find(fmt::format("{}", bare)) != std::string_view::npos) return bare;
  }
  return std::nullopt;
}

std::optional<std::string> detect_region_error_in_body(std::string_view body) {
  const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto error = parsed.find("error");
  if (error == parsed.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  const std::string lowered = utils::to_ascii_lower(message->get_ref<const std::string&>());
  if (lowered.find("user location is not supported for the api use") == std::string::npos) return std::nullopt;
  return std::string(region_unsupported_code);
}

std::string annotate_region_reason(std::string message, std::string_view body) {
  if (auto code = detect_region_error_in_body(body)) return fmt::format("{} reason={}", message, *code);
  return message;
}

std::string truncate_message(std::string_view text) {
  constexpr std::size_t kLimit = 100;
  if (text.size() <= kLimit) return std::string(text);
  return std::string(utils::prefix_within_bytes(text, kLimit)) + "...";
}

std::string format_time_range(double start_seconds, double end_seconds) {
  auto whole = [](double seconds) -> std::uint64_t {
    if (!(seconds > 0)) return 0;  // negative and not-a-number
    if (seconds >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(seconds);
  };
  auto clock = [](std::uint64_t s) { return fmt::format("{}:{:02}", s / 60, s % 60); };
  return fmt::format("{}-{}", clock(whole(start_seconds)), clock(whole(end_seconds)));
}

}  // namespace vexorant::commands::error_handling
