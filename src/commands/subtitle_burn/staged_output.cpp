// The hidden name a burned video is rendered under, and its move to the final name.
#include "commands/subtitle_burn/staged_output.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "utils/path_presence.hpp"
#include "utils/temporary_beside.hpp"

namespace vexorant::commands::subtitle_burn {

StagedOutput StagedOutput::beside(const std::filesystem::path& final_path) {
  return StagedOutput(utils::temporary_beside(final_path));
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept : path_(std::exchange(other.path_, {})) {}

StagedOutput::~StagedOutput() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

StagedOutput::Move StagedOutput::move_to(const std::filesystem::path& final_path) {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    path_.clear();
    return Move::moved;
  }
  if (errno == EEXIST) return Move::name_taken;
  // A file system that cannot refuse to replace: look first, then rename.
  if (errno != EINVAL) return Move::failed;
  if (utils::is_present(final_path)) return Move::name_taken;
  if (::rename(path_.c_str(), final_path.c_str()) != 0) return Move::failed;
  path_.clear();
  return Move::moved;
}

}  // namespace vexorant::commands::subtitle_burn
