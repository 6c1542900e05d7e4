/*
 * Reads a file's bytes untranslated and its mode through lstat, where the mask drops the file
 * type: 0100644 becomes 0644, while setuid, setgid and sticky bits stay.
 */
#include "support/file_text.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace vexorant::test_support {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

}  // namespace vexorant::test_support
