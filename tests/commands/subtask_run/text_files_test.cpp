// Whole-file writes on a real folder: a write that the system stops part-way (the file
// size limit here, as a full disk would) leaves the file that was there as it was and
// nothing else in the folder; a complete write replaces it whole.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/subtask_run/text_files.hpp"
#include "support/case_names.hpp"
#include "support/folder_names.hpp"
#include "support/temp_dir.hpp"
#include "utils/secure_random.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::commands::subtask_run {
namespace {

namespace fs = std::filesystem;

constexpr rlim_t kSizeLimit = 64 * 1024;

// While it lives, no file of this process grows past `kSizeLimit` bytes: a write beyond
// fails with EFBIG instead of raising SIGXFSZ. The limit is the whole process's, so it is
// held only over the one write under test.
class FileSizeLimit {
 public:
  FileSizeLimit() {
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limited = previous_;
    limited.rlim_cur = kSizeLimit;
    applied_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  bool applied() const { return applied_; }

 private:
  rlimit previous_{};
  void (*previous_handler_)(int) = SIG_DFL;
  bool applied_ = false;
};

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using test_support::names_in;

// The writes name their temporaries from the random source, whose one-time set-up keeps
// per-thread state of the thread that runs it; done on the test's own thread, the leak
// checker never sees it orphaned on a pool thread.
class TextFileWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(utils::secure_random_bytes(1).has_value()); }
  test_support::TempDir dir_;
};

struct CutWriteCase {
  std::string name;
  std::optional<std::string> before;  // the file's content before the write; none: no file
  TEST_CASE_PRINTS_NAME(CutWriteCase)
};

class CutWriteTest : public TextFileWriteTest, public ::testing::WithParamInterface<CutWriteCase> {};

TEST_P(CutWriteTest, LeavesTheFolderAsItWas) {
  const CutWriteCase& c = GetParam();
  const fs::path target = dir_.path() / "talk.fr.srt";
  if (c.before) std::ofstream(target, std::ios::binary) << *c.before;
  // Past the limit by far, so that part of it is on disk when the write is refused.
  const std::string content(4 * kSizeLimit, 'x');

  std::expected<void, std::string> written;
  {
    FileSizeLimit limit;
    ASSERT_TRUE(limit.applied());
    written = write_text_file(target, content);
  }

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "File too large");
  if (c.before) {
    EXPECT_EQ(file_bytes(target), *c.before);
    EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"talk.fr.srt"});
  } else {
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(names_in(dir_.path()).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(AWriteCutPartWay, CutWriteTest,
                         ::testing::Values(CutWriteCase{"OverAnOldFile", "1\n00:00:00,000 --> 00:00:01,000\nOld\n"},
                                           CutWriteCase{"OfANewFile", std::nullopt}),
                         test_support::CaseName{});

TEST_F(TextFileWriteTest, ACompleteWriteReplacesTheOldFileWhole) {
  const fs::path target = dir_.path() / "talk.srt";
  std::ofstream(target, std::ios::binary) << std::string(1000, 'o');
  ASSERT_TRUE(write_text_file(target, "new").has_value());
  EXPECT_EQ(file_bytes(target), "new");
  EXPECT_EQ(names_in(dir_.path()), std::set<std::string>{"talk.srt"});
}

// A subtitle written into a folder where a killed run left its hidden temporary of that
// name and where the user keeps hidden files of a like shape: the write removes the
// temporary and leaves every file of the user's.
TEST_F(TextFileWriteTest, AWriteRemovesOnlyAnAbandonedTemporaryOfItsOwn) {
  const std::string dead = std::to_string(test_support::ended_process());
  const std::set<std::string> users = {".notes." + dead + "-ab.part.srt", ".backup." + dead + "-cafe.part",
                                       ".photo." + dead + "-0.part.jpg"};
  for (const std::string& name : users) std::ofstream(dir_.path() / name) << "the user's";
  const std::string abandoned = ".notes." + dead + "-" + utils::machine_tag() + "-3f09c2d1e47a.part.srt";
  std::ofstream(dir_.path() / abandoned) << "partial";

  ASSERT_TRUE(write_text_file(dir_.path() / "notes.srt", "new").has_value());

  std::set<std::string> expected = users;
  expected.insert("notes.srt");
  EXPECT_EQ(names_in(dir_.path()), expected);
}

}  // namespace
}  // namespace vexorant::commands::subtask_run
