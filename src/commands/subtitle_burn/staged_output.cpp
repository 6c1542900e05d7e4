// The hidden name a burned video is rendered under, and its move to the final name.
#include "commands/subtitle_burn/staged_output.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <utility>

#include "utils/path_presence.hpp"
#include "utils/temporary_beside.hpp"

namespace vexorant::commands::subtitle_burn {

StagedOutput StagedOutput::beside(const std::filesystem::path& final_path) {
  utils::remove_abandoned_temporaries_of(final_path);
  return StagedOutput(utils::TempFile(utils::temporary_beside(final_path)));
}

StagedOutput::Move StagedOutput::move_to(const std::filesystem::path& final_path) {
  if (::renameat2(AT_FDCWD, path().c_str(), AT_FDCWD, final_path.c_str(), RENAME_NOREPLACE) == 0) {
    (void)file_.keep();
    return Move::moved;
  }
  if (errno == EEXIST) return Move::name_taken;
  // A file system that cannot refuse to replace: look first, then rename.
  if (errno != EINVAL) return Move::failed;
  if (utils::is_present(final_path)) return Move::name_taken;
  if (::rename(path().c_str(), final_path.c_str()) != 0) return Move::failed;
  (void)file_.keep();
  return Move::moved;
}

}  // namespace vexorant::commands::subtitle_burn
