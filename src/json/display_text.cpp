// Quoting of texts for error messages, as a debugging display shows them.
#include "json/display_text.hpp"

#include <fmt/format.h>

#include "json/utf8.hpp"

namespace vexorant::json {

// Repairs the text first, then escapes it byte by byte, so the bytes of multi-byte characters pass
// through unchanged and the result is valid UTF-8.
std::string quoted_for_display(std::string_view raw) {
  const std::string text = utf8::repaired(raw);
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // below.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20U || c == 0x7FU) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace vexorant::json
