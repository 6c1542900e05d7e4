// One-pass placeholder filling.
#include "commands/subtitle_refine/prompt_text.hpp"

#include <cstddef>

namespace vexorant::commands::subtitle_refine {

// Copies byte by byte and jumps three bytes past a placeholder it fills; with two values, "{1}"
// becomes values[1] while "{2}" and "{12}" stay as written.
std::string fill_numbered(std::string_view text, const std::vector<std::string>& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The length test comes before the reads of the next two bytes, so a trailing "{1" is just
    // copied.
    if (text[pos] == '{' && pos + 2 < text.size() && text[pos + 2] == '}' && text[pos + 1] >= '0' &&
        text[pos + 1] <= '9' && static_cast<std::size_t>(text[pos + 1] - '0') < values.size()) {
      out += values[static_cast<std::size_t>(text[pos + 1] - '0')];
      pos += 3;
      continue;
    }
    out.push_back(text[pos]);
    ++pos;
  }
  return out;
}

}  // namespace vexorant::commands::subtitle_refine
