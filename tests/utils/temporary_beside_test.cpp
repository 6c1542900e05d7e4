// Temporaries beside a final file: their names carry the writer's process id, and the
// temporaries of writers that are gone are removed while a live writer's never are.
#include "utils/temporary_beside.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vexorant::utils {
namespace {

namespace fs = std::filesystem;

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(TemporaryBesideTest, TheNameKeepsTheExtensionAndCarriesTheWritersId) {
  const fs::path temporary = temporary_beside("/videos/talk.fr.mp4");
  EXPECT_EQ(temporary.parent_path(), "/videos");
  const std::string name = temporary.filename().string();
  const std::string start = ".talk.fr." + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(name.starts_with(start)) << name;
  EXPECT_TRUE(name.ends_with(".part.mp4")) << name;
  EXPECT_EQ(name.size(), start.size() + 12 + std::string(".part.mp4").size()) << name;
  EXPECT_NE(temporary_beside("/videos/talk.fr.mp4"), temporary);
}

TEST(TemporaryBesideTest, OnlyTheTemporariesOfEndedWritersAreRemoved) {
  test_support::TempDir folder;
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getppid());
  const std::string own = std::to_string(::getpid());
  struct Entry {
    std::string name;
    bool removed;
  };
  const std::vector<Entry> entries = {
      {".talk.fr." + dead + "-3f09c2d1e47a.part.srt", true},
      {".clip." + dead + "-00aa11bb22cc.part.mp4", true},
      {".noext." + dead + "-abcdef012345.part", true},
      {".talk.fr." + live + "-3f09c2d1e47a.part.srt", false},
      {".talk.fr." + own + "-3f09c2d1e47a.part.srt", false},
      // The names of earlier versions carry no writer: nothing says it is gone.
      {".talk.fr.3f09c2d1e47a.part.srt", false},
      // Not of the form: no hidden name, no hex tag, no ".part", the user's own files.
      {"talk.fr." + dead + "-3f09c2d1e47a.part.srt", false},
      {".talk.fr." + dead + "-notahextag.part.srt", false},
      {".talk.fr." + dead + "-3f09c2d1e47a.srt", false},
      {"talk.fr.srt", false},
      {".hidden", false},
  };
  for (const Entry& entry : entries) std::ofstream(folder.path() / entry.name) << "partial";
  // A folder of a temporary's name is no temporary.
  const std::string folder_name = ".dir." + dead + "-3f09c2d1e47a.part.srt";
  fs::create_directory(folder.path() / folder_name);

  remove_abandoned_temporaries(folder.path());

  std::vector<std::string> expected = {folder_name};
  for (const Entry& entry : entries) {
    if (!entry.removed) expected.push_back(entry.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(folder.path()), expected);
}

}  // namespace
}  // namespace vexorant::utils
