// One-pass text replacement.
#include "utils/text_replace.hpp"

#include <cstddef>

namespace vexorant::utils {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would be found at every position without ever moving on.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos; found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace vexorant::utils
