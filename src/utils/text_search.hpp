// Plain substring tests, the way error texts and provider replies are recognised.
#pragma once

#include <initializer_list>
#include <string_view>

namespace vexorant::utils {

inline bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// True when any of the parts stands anywhere in the text.
template <class Parts = std::initializer_list<std::string_view>>
bool contains_any(std::string_view text, const Parts& parts) {
  for (std::string_view part : parts) {
    if (contains(text, part)) return true;
  }
  return false;
}

}  // namespace vexorant::utils
