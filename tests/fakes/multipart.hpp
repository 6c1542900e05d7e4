// A multipart/form-data reader for the fakes: enough of RFC 7578 to check what a client
// sent, strict about the framing so that a malformed body shows up as "no parts".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/recorded_request.hpp"

namespace vexorant::fakes {

// The value of parameter `name` in a header value such as
// `form-data; name="file"; filename="a.wav"` (quotes and backslash escapes removed).
std::optional<std::string> header_parameter(std::string_view value, std::string_view name);

std::vector<RecordedPart> parse_multipart(std::string_view body, std::string_view content_type);

}  // namespace vexorant::fakes
