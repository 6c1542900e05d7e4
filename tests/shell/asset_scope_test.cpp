// The asset scope over real folders: which files the page may read.
#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace vexorant::shell {
namespace {

namespace fs = std::filesystem;

class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The allowed files are paired with near misses: notes.txt beside .fonts, fonts-extra beside
    // fonts, and other.mp4 beside the picked movie.
    for (const char* file : {"home/.fonts/a.ttf", "data/fonts/b.ttf", "fonts/c.ttf", "home/notes.txt",
                             "fonts-extra/d.ttf", "picked/movie.mp4", "picked/other.mp4", "folder/x/y.srt"}) {
      fs::create_directories((root() / file).parent_path());
      std::ofstream(root() / file) << "x";
    }
    // A link inside an allowed folder that leads to one which is not allowed as a whole.
    fs::create_symlink(root() / "home", root() / "fonts" / "escape");
  }
  const fs::path& root() const { return dir_.path(); }
  // Mixes patterns that start with a variable with absolute ones. No test names a folder for
  // $LOCALDATA, so that pattern stays unresolved throughout.
  AssetScope scope(PathVariables variables) const {
    return AssetScope({"$HOME/.fonts/**", "$DATA/fonts/**", root() / "fonts/**", "C:/Windows/Fonts/**",
                       "$LOCALDATA/Microsoft/Windows/Fonts/**"},
                      variables);
  }

 private:
  test_support::TempDir dir_;
};

TEST_F(AssetScopeTest, AdmitsFilesBelowTheResolvedFoldersOnly) {
  const AssetScope s = scope({.home = root() / "home", .data = root() / "data"});
  EXPECT_TRUE(s.allows(root() / "home/.fonts/a.ttf"));
  EXPECT_TRUE(s.allows(root() / "data/fonts/b.ttf"));
  EXPECT_TRUE(s.allows(root() / "fonts/c.ttf"));
  EXPECT_FALSE(s.allows(root() / "home/notes.txt"));
  // A folder whose name only starts like an allowed one is another folder.
  EXPECT_FALSE(s.allows(root() / "fonts-extra/d.ttf"));
  // Neither ".." nor a link leads out of an allowed folder.
  EXPECT_FALSE(s.allows(root() / "fonts/../home/notes.txt"));
  // By its text the path lies below fonts, but it resolves to home/notes.txt, and the resolved
  // place decides.
  EXPECT_FALSE(s.allows(root() / "fonts/escape/notes.txt"));
  // The pattern admits what lies below the folder, not the folder itself; a relative path is
  // refused even when its text resembles an allowed one.
  EXPECT_FALSE(s.allows(root() / "fonts"));
  EXPECT_FALSE(s.allows("fonts/c.ttf"));
}

TEST_F(AssetScopeTest, APatternWhoseVariableNamesNoFolderLeavesTheOthersInForce) {
  // With no home folder given, the $HOME pattern admits nothing, though a.ttf exists on disk.
  const AssetScope s = scope({.data = root() / "data"});
  EXPECT_FALSE(s.allows(root() / "home/.fonts/a.ttf"));
  EXPECT_TRUE(s.allows(root() / "data/fonts/b.ttf"));
  EXPECT_TRUE(s.allows(root() / "fonts/c.ttf"));
}

TEST_F(AssetScopeTest, PickedFilesAndFoldersJoinTheScope) {
  AssetScope s = scope({});
  EXPECT_FALSE(s.allows(root() / "picked/movie.mp4"));
  // A picked file admits itself only, so its neighbour stays refused. A picked folder admits what
  // is below it, here a file two levels down.
  s.allow(root() / "picked/movie.mp4");
  s.allow(root() / "folder");
  EXPECT_TRUE(s.allows(root() / "picked/movie.mp4"));
  EXPECT_FALSE(s.allows(root() / "picked/other.mp4"));
  EXPECT_TRUE(s.allows(root() / "folder/x/y.srt"));
}

}  // namespace
}  // namespace vexorant::shell
