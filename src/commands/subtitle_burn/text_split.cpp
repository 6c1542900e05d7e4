// Text splitting.
#include "commands/subtitle_burn/text_split.hpp"

#include <cstdint>

#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_burn {

// Cuts text into views without copying, so the slices are valid only while the caller's text is.
// split_at keeps empty pieces: "a,,b" at "," gives "a", "" and "b", and empty text gives one empty
// slice. split_white_space drops them. The separator must not be empty, or the search would never
// advance.
std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> slices;
  std::size_t start = 0;
  for (std::size_t found = text.find(separator); found != std::string_view::npos; found = text.find(separator, start)) {
    slices.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
  slices.push_back(text.substr(start));
  return slices;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> slices;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    // Decoding moves `pos` past the character, so `at` keeps its first byte and a slice ends
    // before a space of several bytes. A negative code point counts as part of a word.
    const std::size_t at = pos;
    const std::int32_t code_point = utils::next_code_point(text, pos);
    const bool space = code_point >= 0 && utils::is_white_space(code_point);
    if (start == std::string_view::npos && !space) {
      start = at;
    } else if (start != std::string_view::npos && space) {
      slices.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) slices.push_back(text.substr(start));
  return slices;
}

}  // namespace vexorant::commands::subtitle_burn
