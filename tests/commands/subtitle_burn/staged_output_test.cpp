// The hidden name a burned video is rendered under: beside the final file with its
// extension, left for ffmpeg to create, gone unless moved, and never moved over a file
// that took the final name.
#include "commands/subtitle_burn/staged_output.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

TEST(StagedOutputTest, IsAHiddenFileBesideTheFinalNameWithItsExtension) {
  test_support::TempDir dir;
  const auto final_path = dir.path() / "talk.burned(1).mkv";
  const StagedOutput staged = StagedOutput::beside(final_path);
  const std::string name = staged.path().filename().string();
  EXPECT_EQ(staged.path().parent_path(), dir.path());
  EXPECT_TRUE(name.starts_with(".talk.burned(1).")) << name;
  EXPECT_TRUE(name.ends_with(".mkv")) << name;
  EXPECT_NE(StagedOutput::beside(final_path).path(), staged.path());
  // Only ffmpeg makes the file: what the folder lets it write, and whether it wrote
  // anything, stays its to tell.
  EXPECT_FALSE(std::filesystem::exists(staged.path()));
  EXPECT_EQ(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
}

TEST(StagedOutputTest, IsRemovedUnlessMovedAndNeverReplacesAFile) {
  test_support::TempDir dir;
  const auto final_path = dir.path() / "talk.burned.mp4";
  std::filesystem::path left;
  {
    const StagedOutput staged = StagedOutput::beside(final_path);
    left = staged.path();
    std::ofstream(left) << "partial";
  }
  EXPECT_FALSE(std::filesystem::exists(left));

  std::ofstream(final_path) << "someone else's";
  std::optional<StagedOutput> staged = StagedOutput::beside(final_path);
  std::ofstream(staged->path()) << "rendered";
  EXPECT_EQ(staged->move_to(final_path), StagedOutput::Move::name_taken);
  EXPECT_EQ(test_support::file_text(final_path), "someone else's");

  const auto next = dir.path() / "talk.burned(1).mp4";
  const auto hidden = staged->path();
  EXPECT_EQ(staged->move_to(next), StagedOutput::Move::moved);
  staged.reset();
  EXPECT_EQ(test_support::file_text(next), "rendered");
  EXPECT_FALSE(std::filesystem::exists(hidden));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
