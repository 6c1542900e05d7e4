// Temporaries beside a final file: their names carry the writer's mark, and the
// temporaries that this program made for that final name, on this machine, for a writer
// that is gone, are removed, while a live writer's and every other entry are never touched.
#include "utils/temporary_beside.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/folder_names.hpp"
#include "support/temp_dir.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::utils {
namespace {

namespace fs = std::filesystem;

using test_support::ended_process;
using test_support::names_in;

// The tag of some other machine: this one's with its last digit changed.
std::string other_machine_tag() {
  std::string tag = machine_tag();
  tag.back() = tag.back() == '0' ? '1' : '0';
  return tag;
}

TEST(TemporaryBesideTest, TheNameKeepsTheExtensionAndCarriesTheWritersMark) {
  const fs::path temporary = temporary_beside("/videos/talk.fr.mp4");
  EXPECT_EQ(temporary.parent_path(), "/videos");
  const std::string name = temporary.filename().string();
  const std::string start = ".talk.fr." + std::to_string(::getpid()) + "-" + machine_tag() + "-";
  EXPECT_TRUE(name.starts_with(start)) << name;
  EXPECT_TRUE(name.ends_with(".part.mp4")) << name;
  EXPECT_EQ(name.size(), start.size() + 12 + std::string(".part.mp4").size()) << name;
  EXPECT_NE(temporary_beside("/videos/talk.fr.mp4"), temporary);
  EXPECT_EQ(machine_tag().size(), 8u);
  EXPECT_EQ(writer_here(writer_mark()), ::getpid());
}

enum class Made { file, folder, link, other_users_file };

struct Planted {
  std::string name;
  Made made = Made::file;
  bool removed = false;
};

TEST(TemporaryBesideTest, OnlyThisProgramsTemporariesOfTheNameWhoseWriterIsGoneAreRemoved) {
  test_support::TempDir folder;
  const std::string here = machine_tag();
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  const std::string random = "3f09c2d1e47a";
  const auto ours = [&](const std::string& pid, const std::string& tag, const std::string& digits,
                        const std::string& extension) {
    return ".notes." + pid + "-" + tag + "-" + digits + ".part" + extension;
  };
  std::vector<Planted> planted = {
      {ours(dead, here, random, ".srt"), Made::file, true},
      {ours(dead, here, "00aa11bb22cc", ".srt"), Made::file, true},
      // Still being written: by a live process, by this one.
      {ours(live, here, random, ".srt")},
      {ours(own, here, random, ".srt")},
      // Written on another machine sharing the folder: its writer only looks gone here.
      {ours(dead, other_machine_tag(), random, ".srt")},
      // The user's own files of a like shape.
      {".notes." + dead + "-ab.part.srt"},
      {".backup." + dead + "-cafe.part"},
      {".photo." + dead + "-0.part.jpg"},
      {".notes." + dead + "-" + random + ".part.srt"},
      // Not exactly as this program names it: another count of digits, another
      // extension or none, another stem, a mark with a leading zero, no hidden name.
      {ours(dead, here, random + "0", ".srt")},
      {ours(dead, here, "3f09c2d1e47", ".srt")},
      {ours(dead, here, "3F09C2D1E47A", ".srt")},
      {ours(dead, here, random, ".vtt")},
      {ours(dead, here, random, "")},
      {".notes.fr." + dead + "-" + here + "-" + random + ".part.srt"},
      {ours("0" + dead, here, random, ".srt")},
      {"notes." + dead + "-" + here + "-" + random + ".part.srt"},
      {"notes.srt"},
      // Of the very name, but no regular file of this user.
      {ours(dead, here, "111111111111", ".srt"), Made::folder},
      {ours(dead, here, "222222222222", ".srt"), Made::link},
  };
  if (::geteuid() == 0) planted.push_back({ours(dead, here, "333333333333", ".srt"), Made::other_users_file});
  for (const Planted& entry : planted) {
    const fs::path path = folder.path() / entry.name;
    switch (entry.made) {
      case Made::folder:
        fs::create_directory(path);
        break;
      case Made::link:
        fs::create_symlink("notes.srt", path);
        break;
      case Made::file:
      case Made::other_users_file:
        std::ofstream(path) << "partial";
        if (entry.made == Made::other_users_file) {
          ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
        break;
    }
  }

  remove_abandoned_temporaries_of(folder.path() / "notes.srt");

  std::set<std::string> expected;
  for (const Planted& entry : planted) {
    if (!entry.removed) expected.insert(entry.name);
  }
  EXPECT_EQ(names_in(folder.path()), expected);
}

TEST(TemporaryBesideTest, AFinalNameWithoutExtensionHasItsOwnTemporaries) {
  test_support::TempDir folder;
  const std::string dead = std::to_string(ended_process());
  const std::string mark = dead + "-" + machine_tag() + "-abcdef012345";
  std::ofstream(folder.path() / (".notes." + mark + ".part")) << "partial";
  std::ofstream(folder.path() / (".notes." + mark + ".part.srt")) << "partial";

  remove_abandoned_temporaries_of(folder.path() / "notes");

  EXPECT_EQ(names_in(folder.path()), std::set<std::string>{".notes." + mark + ".part.srt"});
}

}  // namespace
}  // namespace vexorant::utils
