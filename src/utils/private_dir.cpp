// Creating owner-only folders, and refusing existing ones that are not.
#include "utils/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vexorant::utils {

std::expected<FileDescriptor, std::string> open_private_dir(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) {
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
      return std::unexpected(error.message());
    }
  }
  // mkdir itself applies the mode, so the folder is never more open than 0700, not even
  // for a moment (the umask can only take bits away).
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::generic_category().message(errno));
  }
  // Not following a link at the last name, and checked on the open folder: a folder
  // swapped in after the check is not the one used.
  FileDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) {
    const int failure = errno;
    // The system says ENOTDIR of a link as of a file; which one it was only tells the reason.
    struct stat entry {};
    if (failure == ENOTDIR || failure == ELOOP) {
      const bool link = ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode);
      return std::unexpected(link ? std::string("it is a link") : std::generic_category().message(ENOTDIR));
    }
    return std::unexpected(std::generic_category().message(failure));
  }
  struct stat info {};
  if (::fstat(opened.get(), &info) != 0) return std::unexpected(std::generic_category().message(errno));
  if (info.st_uid != ::geteuid()) return std::unexpected(std::string("it belongs to another user"));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(std::string("others may write in it"));
  return opened;
}

std::expected<void, std::string> create_private_dir(const std::filesystem::path& folder) {
  auto opened = open_private_dir(folder);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return {};
}

}  // namespace vexorant::utils
