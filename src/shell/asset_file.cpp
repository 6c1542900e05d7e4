// The open walks the canonical path from "/" with openat: every folder is opened with
// O_NOFOLLOW | O_DIRECTORY and the file itself with O_NOFOLLOW, so a link anywhere on the
// path fails the open instead of being followed. O_NONBLOCK keeps a FIFO put there from
// holding the reader; fstat then admits regular files only.
#include "shell/asset_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vexorant::shell {

namespace fs = std::filesystem;

namespace {

int open_below(int folder, const char* name, int flags) {
  int fd = -1;
  do {
    fd = ::openat(folder, name, flags | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::expected<AssetFile, AssetRefusal> open_asset_file(const AssetScope& scope, const fs::path& path,
                                                       const std::function<void()>& after_check) {
  const auto canonical = scope.resolve(path);
  if (!canonical) return std::unexpected(AssetRefusal::outside_scope);
  if (after_check) after_check();

  std::vector<std::string> names;
  for (const auto& component : canonical->relative_path()) {
    if (!component.empty()) names.push_back(component.string());
  }
  if (names.empty()) return std::unexpected(AssetRefusal::not_readable);
  utils::FileDescriptor folder(open_below(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
  for (std::size_t i = 0; i + 1 < names.size() && folder.get() >= 0; ++i) {
    folder.reset(open_below(folder.get(), names[i].c_str(), O_PATH | O_DIRECTORY));
  }
  if (folder.get() < 0) return std::unexpected(AssetRefusal::not_readable);
  utils::FileDescriptor file(open_below(folder.get(), names.back().c_str(), O_RDONLY | O_NONBLOCK));
  struct stat info {};
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::unexpected(AssetRefusal::not_readable);
  }
  return AssetFile{std::move(file), static_cast<std::uint64_t>(info.st_size), *canonical};
}

}  // namespace vexorant::shell
