// Creation and removal of owned temporary files.
#include "utils/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <utility>

#include "utils/writer_mark.hpp"

namespace vexorant::utils {

namespace {

constexpr std::size_t kFolderRandom = 6;

bool is_folder_random_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The writer of a folder `create_folder` named "<prefix><mark>-XXXXXX", none for another
// name.
std::optional<pid_t> folder_writer(std::string_view name, std::string_view prefix) {
  if (prefix.empty() || !name.starts_with(prefix) || name.size() < prefix.size() + kFolderRandom + 1) {
    return std::nullopt;
  }
  std::string_view mark = name.substr(prefix.size());
  if (!std::ranges::all_of(mark.substr(mark.size() - kFolderRandom), is_folder_random_char) ||
      mark[mark.size() - kFolderRandom - 1] != '-') {
    return std::nullopt;
  }
  mark.remove_suffix(kFolderRandom + 1);
  return writer_here(mark);
}

}  // namespace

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
  std::string pattern = (parent / (std::string(prefix) + writer_mark() + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  return TempFile(std::filesystem::path(pattern));
}

bool TempFile::remove_abandoned_folder(const std::filesystem::path& path, std::string_view prefix) {
  const std::optional<pid_t> writer = folder_writer(path.filename().native(), prefix);
  if (!writer || !writer_is_gone(*writer) || !is_own_entry(path, EntryKind::folder)) return false;
  // Its writer is gone, but what it started may still run from it (an installer, in a
  // session of its own): the folder is theirs until they end.
  if (used_by_a_live_process(path)) return false;
  // The folder is this user's, and in the sticky temporary folder no one else can rename
  // or replace it; what it holds is removed without following a link.
  std::error_code failed;
  std::filesystem::remove_all(path, failed);
  return !failed;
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
