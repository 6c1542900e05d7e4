/*
 * Mounts a size-limited tmpfs and uses up its space with one filler file, which free_up deletes to
 * make room again. Check mounted() before fill(): without the mount, the filler would go to the
 * disk that holds the folder.
 */
#include "support/small_disk.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vexorant::test_support {

namespace {

constexpr std::string_view kFiller = ".filler";

}  // namespace

SmallDisk::SmallDisk(std::filesystem::path folder, std::uintmax_t pages) : folder_(std::move(folder)) {
  std::filesystem::create_directories(folder_);
  // The size is in bytes: 16 pages give size=65536.
  const std::string options = fmt::format("size={},mode=0755", pages * page);
  mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  // A detaching unmount works even while files on the disk are still open.
  if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

bool SmallDisk::fill() {
  const std::filesystem::path filler = folder_ / kFiller;
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // Whole pages first, then single bytes for what a partly used page still holds.
  const std::vector<char> block(page, 'f');
  bool full = false;
  for (std::size_t size : {page, std::size_t{1}}) {
    for (;;) {
      const ssize_t written = ::write(fd, block.data(), size);
      if (written > 0) continue;
      // The single-byte pass runs last and decides the result, so true means that not even one
      // byte fitted.
      full = written < 0 && errno == ENOSPC;
      break;
    }
  }
  ::close(fd);
  return full;
}

void SmallDisk::free_up() {
  std::error_code ignored;
  std::filesystem::remove(folder_ / kFiller, ignored);
}

}  // namespace vexorant::test_support
