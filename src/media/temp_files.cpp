// Temporary files of a transcription.
#include "media/temp_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "utils/random_uuid.hpp"

namespace vexorant::media {

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec || folder.empty()) return "/tmp";
  return folder;
}

std::expected<std::string, std::string> new_temp_id() { return utils::random_uuid(); }

std::expected<void, std::string> reserve_temp_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected("Failed to create temporary file: " + std::generic_category().message(error));
  }
  ::close(fd);
  return {};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace vexorant::media
