/*
 * Escapes a path in one pass over its characters: a"b comes out as "a\"b".
 */
#include "security/quoted_path.hpp"

namespace vexorant::security {

std::string quoted_path(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (char c : path.native()) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace vexorant::security
