// Creating the application data folder.
#include "database/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace vexorant::database {

std::expected<void, std::string> create_data_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      return std::unexpected("could not create the data folder: " + error.message());
    }
  }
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
  return std::unexpected("could not create the data folder: " + std::generic_category().message(failure));
}

}  // namespace vexorant::database
