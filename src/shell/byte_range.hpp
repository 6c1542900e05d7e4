// The Range header of a request for a file (RFC 9110, section 14): which bytes to send.
// One range is served; a header of several ranges, or one that does not read, is ignored
// and the whole file goes out, as the RFC allows. Media players ask for one range at a
// time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace vexorant::shell {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// A range that lies wholly past the end of the file: answered 416.
struct RangeNotSatisfiable {};

// The bytes of a file of `size` bytes that `header` asks for; none: the whole file.
// "bytes=a-b" (b cut to the end of the file), "bytes=a-" and "bytes=-n" (the last n).
std::expected<std::optional<ByteRange>, RangeNotSatisfiable> read_byte_range(std::optional<std::string_view> header,
                                                                             std::uint64_t size);

}  // namespace vexorant::shell
