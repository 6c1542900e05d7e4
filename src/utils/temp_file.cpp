// Creation and removal of owned temporary files.
#include "utils/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace vexorant::utils {

std::expected<TempFile, std::string> TempFile::create(std::filesystem::path path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    return std::unexpected("Failed to create temporary file: " + std::generic_category().message(error));
  }
  ::close(fd);
  return TempFile(std::move(path));
}

std::expected<TempFile, std::error_code> TempFile::create_folder(const std::filesystem::path& parent,
                                                                 std::string_view prefix) {
  // mkdtemp draws its six characters from A-Z, a-z and 0-9, draws again on a clash and
  // makes the folder mode 0700.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  return TempFile(std::filesystem::path(pattern));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

std::filesystem::path TempFile::keep() { return std::exchange(path_, {}); }

void TempFile::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace vexorant::utils
