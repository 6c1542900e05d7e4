// Range header reading.
#include "shell/byte_range.hpp"

#include <algorithm>

#include "utils/decimal_digits.hpp"

namespace vexorant::shell {

namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::expected<std::optional<ByteRange>, RangeNotSatisfiable> read_byte_range(std::optional<std::string_view> header,
                                                                             std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header) return std::nullopt;
  std::string_view wanted = trimmed(*header);
  if (!wanted.starts_with(kUnit)) return std::nullopt;
  wanted = trimmed(wanted.substr(kUnit.size()));
  if (wanted.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = wanted.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = trimmed(wanted.substr(0, dash));
  const std::string_view to = trimmed(wanted.substr(dash + 1));

  if (from.empty()) {  // the last n bytes
    const auto suffix = utils::parse_decimal_digits(to);
    if (!suffix) return std::nullopt;
    if (*suffix == 0 || size == 0) return std::unexpected(RangeNotSatisfiable{});
    // Cut to the file so that the subtraction cannot wrap below zero: "bytes=-500" on 200 bytes
    // gives first 0, length 200.
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }
  const auto first = utils::parse_decimal_digits(from);
  if (!first) return std::nullopt;
  // An empty file has no last byte; 0 keeps size - 1 from wrapping, and the size check below
  // returns before the value matters.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const auto given = utils::parse_decimal_digits(to);
    // Tested before the size, so a backward range such as "bytes=9-5" is ignored even on a 3-byte
    // file, not refused.
    if (!given || *given < *first) return std::nullopt;
    last = std::min(last, *given);
  }
  // Past this check first <= last holds, so the length is at least 1: on 1000 bytes,
  // "bytes=900-2000" has last cut to 999 and yields 100 bytes.
  if (*first >= size) return std::unexpected(RangeNotSatisfiable{});
  return ByteRange{*first, last - *first + 1};
}

}  // namespace vexorant::shell
