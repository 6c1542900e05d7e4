// Creating owner-only folders.
#include "utils/private_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace vexorant::utils {

std::expected<void, std::string> create_private_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      return std::unexpected(error.message());
    }
  }
  // mkdir itself applies the mode, so the folder is never more open than 0700, not even
  // for a moment (the umask can only take bits away).
  if (::mkdir(folder.c_str(), 0700) == 0) {
    return {};
  }
  int failure = errno;
  if (failure == EEXIST) {
    if (std::filesystem::is_directory(folder, error)) {
      return {};
    }
    failure = ENOTDIR;
  }
  return std::unexpected(std::generic_category().message(failure));
}

}  // namespace vexorant::utils
