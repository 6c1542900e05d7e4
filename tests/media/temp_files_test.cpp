// The program's temporaries in the temporary folder carry their writer: an id and a folder
// made here name this process, and the removal of abandoned ones takes every name the
// program gives there, for a writer that is gone, and leaves every other entry.
#include "media/temp_files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fakes/scoped_env.hpp"
#include "support/case_names.hpp"
#include "support/folder_names.hpp"
#include "support/temp_dir.hpp"
#include "utils/temp_file.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::media {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUuid = "0a1b2c3d-4e5f-4a6b-8c7d-0e1f2a3b4c5d";

using test_support::ended_process;
using test_support::names_in;

class TempFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("TMPDIR", temp_.path().string()); }

  test_support::TempDir temp_;
  fakes::ScopedEnv env_;
};

TEST_F(TempFilesTest, IdsAndFoldersCarryThisProcess) {
  const auto id = new_temp_id();
  ASSERT_TRUE(id.has_value()) << id.error();
  const std::string mark = utils::writer_mark() + "-";
  EXPECT_TRUE(id->starts_with(mark)) << *id;
  EXPECT_EQ(id->size(), mark.size() + kUuid.size()) << *id;

  auto folder = utils::TempFile::create_folder(temp_folder(), "vexorant_model_probe_");
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  const std::string name = folder->path().filename().string();
  EXPECT_TRUE(name.starts_with("vexorant_model_probe_" + mark)) << name;
  EXPECT_EQ(name.size(), std::string("vexorant_model_probe_").size() + mark.size() + 6) << name;
  // A live writer's folder stays.
  remove_abandoned_temp_files();
  EXPECT_TRUE(fs::is_directory(folder->path()));
}

TEST_F(TempFilesTest, OnlyTheProgramsOwnNamesOfAWriterThatIsGoneAreRemoved) {
  const std::string here = utils::machine_tag();
  std::string elsewhere = here;
  elsewhere.back() = elsewhere.back() == '0' ? '1' : '0';
  const std::string dead = std::to_string(ended_process());
  const std::string live = std::to_string(::getpid());
  const std::string id = dead + "-" + here + "-" + std::string(kUuid);

  const std::vector<std::string> removed_files = {
      "vexorant_transcribe_" + id + "_converted.mp3", "vexorant_transcribe_" + id + ".m4a",
      "vexorant_transcribe_" + id + ".mp3",           "vexorant_transcribe_" + id + "_modelled.mp3",
      "vexorant_transcribe_" + id + ".verbose.json",  "vexorant_transcribe_" + id + ".srt",
      "vexorant_transcribe_chunk_12_" + id + ".mp3",  "vexorant_pipeline_" + id + "_converted.m4a",
  };
  const std::vector<std::string> removed_folders = {"vexorant_model_probe_" + dead + "-" + here + "-Ab12Cd",
                                                    "vexorant-subtitle-burn-" + dead + "-" + here + "-xY7zQ1",
                                                    "vexorant-update-" + dead + "-" + here + "-000000"};
  const std::vector<std::string> kept_files = {
      // A live writer's; another machine's; the ids of earlier versions, without a writer.
      "vexorant_transcribe_" + live + "-" + here + "-" + std::string(kUuid) + "_converted.mp3",
      "vexorant_transcribe_" + dead + "-" + elsewhere + "-" + std::string(kUuid) + "_converted.mp3",
      "vexorant_transcribe_" + std::string(kUuid) + "_converted.mp3",
      // No name of the program's: another ending, another word, no chunk number, a UUID
      // of another version, upper-case digits, the user's own.
      "vexorant_transcribe_" + id + "_converted.mp3.bak",
      "vexorant_transcribe_" + id + "_converted.wav",
      "vexorant_notes_" + id + ".srt",
      "vexorant_transcribe_chunk__" + id + ".mp3",
      "vexorant_transcribe_" + dead + "-" + here + "-0a1b2c3d-4e5f-1a6b-8c7d-0e1f2a3b4c5d.mp3",
      "vexorant_transcribe_" + dead + "-" + here + "-0A1B2C3D-4E5F-4A6B-8C7D-0E1F2A3B4C5D.mp3",
      "notes_" + id + ".srt",
      "vexorant_loudness_model_fit.json",
  };
  const std::vector<std::string> kept_folders = {
      "vexorant_model_probe_" + live + "-" + here + "-Ab12Cd",
      "vexorant_model_probe_" + dead + "-" + elsewhere + "-Ab12Cd",
      "vexorant_model_probe_" + dead + "-" + here + "-Ab12C",
      "vexorant_user_" + dead + "-" + here + "-Ab12Cd",
      // A folder of a file's name.
      "vexorant_transcribe_" + dead + "-" + here + "-" + std::string(kUuid) + "_converted.m4a",
  };
  const fs::path temp = temp_folder();
  for (const auto& name : removed_files) std::ofstream(temp / name) << "partial";
  for (const auto& name : kept_files) std::ofstream(temp / name) << "kept";
  for (const auto& group : {removed_folders, kept_folders}) {
    for (const auto& name : group) {
      fs::create_directory(temp / name);
      std::ofstream(temp / name / "inside") << "inside";
    }
  }
  // A link of a file's name, and a folder's name pointing at a folder: never followed.
  const std::string file_link = "vexorant_pipeline_" + id + "_converted.mp3";
  const std::string folder_link = "vexorant_model_probe_" + dead + "-" + here + "-LiNk00";
  fs::create_symlink(kept_files.back(), temp / file_link);
  fs::create_symlink(kept_folders.front(), temp / folder_link);
  std::set<std::string> kept(kept_files.begin(), kept_files.end());
  kept.insert(kept_folders.begin(), kept_folders.end());
  kept.insert({file_link, folder_link});
  if (::geteuid() == 0) {
    // Another user's, of the program's very names.
    const std::string others = "vexorant_transcribe_chunk_3_" + id + ".m4a";
    const std::string others_folder = "vexorant-update-" + dead + "-" + here + "-111111";
    std::ofstream(temp / others) << "another user's";
    fs::create_directory(temp / others_folder);
    ASSERT_EQ(::chown((temp / others).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((temp / others_folder).c_str(), 65534, 65534), 0);
    kept.insert({others, others_folder});
  }

  remove_abandoned_temp_files();

  EXPECT_EQ(names_in(temp), kept);
  EXPECT_EQ(names_in(temp / kept_folders.front()), std::set<std::string>{"inside"});
}

// How an installer-like child, in a session of its own, holds its folder.
struct FolderUse {
  const char* name;
  // The program it runs is the folder's copy of sleep, rather than the system's.
  bool runs_from_it;
  // It works in the folder, rather than in "/".
  bool works_in_it;
  // It holds a file of the folder open.
  bool holds_a_file;
  TEST_CASE_PRINTS_NAME(FolderUse)
};

class FolderInUseTest : public TempFilesTest, public ::testing::WithParamInterface<FolderUse> {};

// The program wrote the folder and was replaced (its mark names a process that is gone);
// the installer it started lives on, and the next start's sweep leaves the folder to it.
TEST_P(FolderInUseTest, AFolderALiveProcessUsesStaysAcrossARestart) {
  const FolderUse use = GetParam();
  const fs::path folder =
      temp_folder() / ("vexorant-update-" + std::to_string(ended_process()) + "-" + utils::machine_tag() + "-Ab12Cd");
  ASSERT_TRUE(fs::create_directory(folder));
  fs::permissions(folder, fs::perms::owner_all);
  std::ofstream(folder / "payload") << "the new version";
  const fs::path system_sleep = fs::canonical("/bin/sleep");
  const fs::path own_sleep = folder / "vexorant-update-installer";
  fs::copy_file(system_sleep, own_sleep);
  const std::string program = (use.runs_from_it ? own_sleep : system_sleep).string();
  const std::string where = use.works_in_it ? folder.string() : std::string("/");
  const std::string payload = (folder / "payload").string();
  // Everything the child needs is made before the fork: it only calls what is safe there.
  char seconds[] = "60";
  char* const argv[] = {const_cast<char*>(program.c_str()), seconds, nullptr};
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();
    if (use.holds_a_file && ::open(payload.c_str(), O_RDONLY) < 0) ::_exit(126);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      if (pid <= 0) return;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{child};
  // Until the child runs sleep, it is this test's copy of itself.
  const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::error_code unread;
  while (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", unread).filename() != fs::path(program).filename()) {
    ASSERT_LT(std::chrono::steady_clock::now(), ceiling) << "the child did not start sleep";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  remove_abandoned_temp_files();
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"payload", "vexorant-update-installer"}));

  // Once it has ended, the folder is an abandoned one like any other.
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  reaped.pid = 0;
  remove_abandoned_temp_files();
  EXPECT_FALSE(fs::exists(folder));
}

INSTANTIATE_TEST_SUITE_P(Uses, FolderInUseTest,
                         ::testing::Values(FolderUse{"RunsFromIt", true, false, false},
                                           FolderUse{"WorksInIt", false, true, false},
                                           FolderUse{"HoldsAFileOfIt", false, false, true},
                                           FolderUse{"AllOfThem", true, true, true}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::media
