// The open that never waits on a FIFO, and the check on what was opened rather than on
// the path, so that nothing put in the file's place between a check and the open is read.
#include "utils/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "utils/file_descriptor.hpp"

namespace vexorant::utils {

bool is_regular_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
  const auto reason = [](int error) { return std::unexpected(std::generic_category().message(error)); };
  // O_NONBLOCK: the open of a FIFO without a writer returns at once instead of waiting;
  // O_NOCTTY: a terminal named here never becomes the program's.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return reason(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return reason(errno);
  // A folder keeps the system's own reason, as its read would have given it.
  if (S_ISDIR(info.st_mode)) return reason(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string(not_a_regular_file));

  // The size it has now in one read, straight into the text's room; whatever a growing
  // file adds after that comes in the loop below.
  std::string content;
  std::size_t filled = 0;
  content.resize(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 1);
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t got = ::read(file.get(), content.data() + filled, content.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return reason(errno);
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  content.resize(filled);
  return content;
}

}  // namespace vexorant::utils
