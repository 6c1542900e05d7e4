// Owned temporary files: exclusive private creation, removal when the owner goes, and the
// ways ownership moves or is given up.
#include "utils/temp_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "support/temp_dir.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::utils {
namespace {

namespace fs = std::filesystem;

class TempFileTest : public ::testing::Test {
 protected:
  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk before its path is returned.
  fs::path write(const std::string& name) {
    const fs::path path = dir_.path() / name;
    std::ofstream(path) << "x";
    return path;
  }
  test_support::TempDir dir_;
};

TEST_F(TempFileTest, CreatesAPrivateFileAndRefusesWhatIsAlreadyThere) {
  const fs::path path = dir_.path() / "a.mp3";
  auto made = TempFile::create(path);
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->path(), path);
  // The mask drops the set-id and sticky bits, leaving exactly read and write for the owner, 0600.
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The first owner is still alive here, so its file holds the name; the last check of this test
  // shows that the refused calls did not remove it.
  EXPECT_EQ(TempFile::create(path).error(), "Failed to create temporary file: File exists");
  // A link planted under the name is refused too, and stays what it was.
  const fs::path planted = dir_.path() / "planted.mp3";
  // The link points to an existing file, so the refusal must come from the name being taken, not
  // from a dangling target.
  fs::create_symlink(write("elsewhere"), planted);
  EXPECT_FALSE(TempFile::create(planted).has_value());
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_TRUE(fs::exists(path));
}

// Each road out of an owner, and what is left on disk after it.
TEST_F(TempFileTest, TheFileGoesWithItsOwnerUnlessKept) {
  // Each step gets both owners, and stays tells whether the file exists right after it, while
  // other may still own it.
  struct Case {
    const char* name;
    void (*end)(std::optional<TempFile>& owner, std::optional<TempFile>& other);
    bool stays;
  };
  const Case cases[] = {
      {"dropped", [](auto& owner, auto&) { owner.reset(); }, false},
      {"removed early", [](auto& owner, auto&) { owner->remove(); }, false},
      {"kept",
       [](auto& owner, auto&) {
         (void)owner->keep();
         // Destroying the owner after keep shows that ownership was given up, not just delayed.
         owner.reset();
       },
       true},
      {"moved on, then the new owner dropped",
       [](auto& owner, auto& other) {
         other.emplace(std::move(*owner));
         owner.reset();
         other.reset();
       },
       false},
      {"moved on, the moved-from owner dropped",
       [](auto& owner, auto& other) {
         // The optional still holds the moved-from object, so reset runs its destructor, which
         // must leave the file to the new owner.
         other.emplace(std::move(*owner));
         owner.reset();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write("piece.f32");
    // Built from a path, the owner takes over a file that already exists, unlike create, which
    // refuses one.
    std::optional<TempFile> owner(std::in_place, path);
    std::optional<TempFile> other;
    c.end(owner, other);
    // This check must precede the reset of other, which in the last case still owns the file and
    // would remove it.
    EXPECT_EQ(fs::exists(path), c.stays);
    other.reset();
    // Clears a kept file for the next case; removing a missing path just returns false.
    fs::remove(path);
  }
}

TEST_F(TempFileTest, AFreshPrivateFolderGoesWithAllItHolds) {
  fs::path folder;
  {
    auto made = TempFile::create_folder(dir_.path(), "vexorant-update-");
    ASSERT_TRUE(made.has_value()) << made.error().message();
    // The path is copied out because made, and the folder with it, goes at the end of this block.
    folder = made->path();
    EXPECT_EQ(folder.parent_path(), dir_.path());
    // The prefix, this process's writer mark and six random characters.
    const std::string start = "vexorant-update-" + writer_mark() + "-";
    EXPECT_TRUE(folder.filename().string().starts_with(start)) << folder;
    EXPECT_EQ(folder.filename().string().size(), start.size() + 6);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // With a file inside, removing only an empty folder would fail, so the check after the block
    // proves a recursive removal.
    std::ofstream(folder / "installer") << "x";
  }
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(TempFile::create_folder(dir_.path() / "missing", "x-").error(), std::errc::no_such_file_or_directory);
}

TEST_F(TempFileTest, AssigningRemovesWhatWasOwnedBefore) {
  const fs::path first = write("first");
  const fs::path second = write("second");
  TempFile owner(first);
  // The right-hand temporary dies at the end of this statement, so second survives only if the
  // move emptied it.
  owner = TempFile(second);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(owner.path(), second);
  EXPECT_EQ(owner.keep(), second);
  // After keep the owner tests false, and second stays though owner is still in scope.
  EXPECT_FALSE(owner);
  EXPECT_TRUE(fs::exists(second));
}

}  // namespace
}  // namespace vexorant::utils
