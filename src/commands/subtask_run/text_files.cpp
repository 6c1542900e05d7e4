// Whole-file reads and writes on the blocking pool.
#include "commands/subtask_run/text_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <utility>

#include "json/utf8.hpp"
#include "runtime/runtime.hpp"
#include "utils/file_descriptor.hpp"
#include "utils/regular_file.hpp"
#include "utils/temporary_beside.hpp"

namespace vexorant::commands::subtask_run {
namespace {

std::string system_reason(int error) { return std::generic_category().message(error); }

template <class Work>
auto on_blocking_pool(Work work) -> std::invoke_result_t<Work> {
  using Result = std::invoke_result_t<Work>;
  try {
    return runtime::spawn_blocking(std::move(work)).get();
  } catch (const std::exception& error) {
    return Result(std::unexpect, error.what());
  }
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  return on_blocking_pool([path]() -> std::expected<std::string, std::string> {
    auto content = utils::read_regular_file(path);
    if (!content) return content;
    if (!json::utf8::is_valid(*content)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return content;
  });
}

std::expected<void, std::string> write_text_file(const std::filesystem::path& path, std::string_view content) {
  return on_blocking_pool([path, text = std::string(content)]() -> std::expected<void, std::string> {
    // Written beside the final name and renamed into place once complete and on disk: a
    // full disk or a crash never leaves a truncated file under the name, and the next
    // run's name choice sees only finished files.
    // A file that is replaced keeps its mode: a private one (made owner-only before it is
    // filled) stays private, and a user's own change of an output's mode is kept.
    struct stat existing {};
    const bool replaces = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    const mode_t mode = replaces ? existing.st_mode & 07777 : 0644;
    utils::remove_abandoned_temporaries_of(path);
    std::filesystem::path temporary;
    utils::FileDescriptor file;
    for (int attempt = 0; attempt < 8 && file.get() < 0; ++attempt) {
      temporary = utils::temporary_beside(path);
      file.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
      if (file.get() < 0 && errno != EEXIST) return std::unexpected(system_reason(errno));
    }
    if (file.get() < 0) return std::unexpected(system_reason(EEXIST));
    const auto fail = [&temporary](int error) -> std::expected<void, std::string> {
      ::unlink(temporary.c_str());
      return std::unexpected(system_reason(error));
    };
    if (replaces && ::fchmod(file.get(), mode) != 0) return fail(errno);
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t put = ::write(file.get(), text.data() + written, text.size() - written);
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      written += static_cast<std::size_t>(put);
    }
    if (::fsync(file.get()) != 0) return fail(errno);
    if (file.close() != 0) return fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    return {};
  });
}

std::string path_text(const std::filesystem::path& path) { return json::utf8::repaired(path.native()); }

}  // namespace vexorant::commands::subtask_run
