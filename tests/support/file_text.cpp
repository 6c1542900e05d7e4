#include "support/file_text.hpp"

#include <fstream>
#include <iterator>

namespace vexorant::test_support {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vexorant::test_support
