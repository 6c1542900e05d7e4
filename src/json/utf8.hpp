// UTF-8 checks shared by the text reader (which refuses invalid bytes) and the writers
// (which replace them, so that writing a record never fails).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexorant::json::utf8 {

// Bytes taken by the sequence that starts at `pos`: its full length when it is a valid
// UTF-8 sequence, otherwise the length of its longest invalid prefix (at least 1), which
// a lossy conversion replaces by one U+FFFD.
struct Step {
  std::size_t length;
  bool valid;
};
Step step(std::string_view text, std::size_t pos);

// U+FFFD as UTF-8.
inline constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool is_valid(std::string_view text);

// `text` with every invalid sequence replaced by U+FFFD.
std::string repaired(std::string_view text);

// Appends the UTF-8 form of a code point (no surrogates, at most U+10FFFF).
void append_code_point(std::string& out, char32_t code_point);

}  // namespace vexorant::json::utf8
