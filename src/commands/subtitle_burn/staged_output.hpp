// The burned video while ffmpeg writes it: a hidden file beside its final name, which takes
// the final name only once the render is complete. Nothing under a final name is ever a
// partial video, a render that fails, is cancelled or dies with the program leaves no
// file under that name, and the next run's "(1)" names are counted against finished
// videos only. The name is only chosen here; ffmpeg creates the file, so that whether
// the folder takes a file, and whether ffmpeg wrote one, is ffmpeg's to tell.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "utils/temp_file.hpp"

namespace vexorant::commands::subtitle_burn {

class StagedOutput {
 public:
  // A hidden name in the final file's folder (`utils::temporary_beside`: the extension
  // kept, since ffmpeg picks the container by it, and a random part no other writer draws).
  // Nothing is created.
  static StagedOutput beside(const std::filesystem::path& final_path);

  // The file goes with the object unless it was moved to its final name.
  StagedOutput(StagedOutput&& other) noexcept = default;
  StagedOutput& operator=(StagedOutput&&) = delete;

  const std::filesystem::path& path() const { return file_.path(); }

  enum class Move { moved, name_taken, failed };
  // Gives the file `final_path` as its name, never replacing what is there: `name_taken`
  // when something appeared under that name since it was chosen.
  Move move_to(const std::filesystem::path& final_path);

 private:
  explicit StagedOutput(utils::TempFile file) : file_(std::move(file)) {}

  utils::TempFile file_;
};

}  // namespace vexorant::commands::subtitle_burn
