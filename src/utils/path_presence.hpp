// Whether something is at a path: its metadata can be read, links followed. A file and a
// folder both count.
#pragma once

#include <filesystem>
#include <system_error>

namespace vexorant::utils {

inline bool is_present(const std::filesystem::path& path) {
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  return !ec;
}

}  // namespace vexorant::utils
