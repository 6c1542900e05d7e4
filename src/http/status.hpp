// Standard reason phrases of HTTP status codes. The phrase a server writes on its status
// line is never used: HTTP/2 has none, and texts built from a status must not depend on
// what the server chose to write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexorant::http {

// The standard phrase of `status` ("Not Found" for 404), or "<unknown status code>" for a
// code that has none.
std::string_view reason_phrase(std::uint16_t status);

// The code, a blank and its phrase: "429 Too Many Requests", "599 <unknown status code>".
std::string status_text(std::uint16_t status);

}  // namespace vexorant::http
