/*
 * Asks the system afresh on each call, through the Linux /proc link and the current directory, and
 * turns an error or an empty path into none.
 */
#include "utils/process_paths.hpp"

#include <system_error>

namespace vexorant::utils {

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> working_folder() {
  std::error_code ec;
  auto path = std::filesystem::current_path(ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

}  // namespace vexorant::utils
