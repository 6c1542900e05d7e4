// Turns a response body into UTF-8 text by the charset its Content-Type names.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::http {

// Decodes `body` by the charset parameter of `content_type` (UTF-8 when there is none, or
// when the name is not one the converter knows). Byte sequences that are not valid in the
// charset become U+FFFD, one per maximal ill-formed subsequence. Never fails.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace vexorant::http
