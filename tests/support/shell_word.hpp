// A path or word as one word of a shell command line, whatever it holds: a checkout or
// temporary folder may have spaces in its name (or quotes), and `std::system` hands the
// line to /bin/sh.
#pragma once

#include <string>
#include <string_view>

namespace vexorant::test_support {

inline std::string shell_word(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace vexorant::test_support
