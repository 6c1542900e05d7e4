// The words of a space-separated list, as the manifest tests write the names they expect.
#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vexorant::config {

inline std::vector<std::string> words(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

}  // namespace vexorant::config
