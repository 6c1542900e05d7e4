// A file's path as the path of a URL and back: every byte other than A-Z a-z 0-9 "-._~"
// and "/" percent-encoded, so that no file name can add a query, a fragment or a segment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexorant::shell {

std::string percent_encode_path(std::string_view path);

// None for a broken escape, or an encoded NUL, which no path holds.
std::optional<std::string> percent_decode_path(std::string_view text);

}  // namespace vexorant::shell
