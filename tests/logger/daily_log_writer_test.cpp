// The daily file writer's move to a new file, and the log folder's resolution.
#include "logger/daily_log_writer.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "logger/init.hpp"
#include "logger/log_test_support.hpp"

namespace vexorant::logger {
namespace {

using testing::local_instant;
using testing::read_lines;
using testing::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A directory standing where the new day's file belongs makes the reopen fail.
TEST(DailyLogWriterTest, FailedReopenLosesTheLineKeepsTheOldFileAndRetries) {
  TempDir dir;
  runtime::ManualClock clock(local_instant(2025, 3, 1, 23, 59, 59));
  auto writer = DailyLogWriter::open(dir.path(), clock);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  ASSERT_TRUE(writer->write("one\n").has_value());

  clock.advance(std::chrono::seconds{2});
  const std::filesystem::path next_day = log_file_path(dir.path(), "2025-03-02");
  std::filesystem::create_directory(next_day);
  auto failed = writer->write("two\n");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Is a directory");
  EXPECT_FALSE(writer->flush().has_value());
  EXPECT_EQ(writer->current_path(), log_file_path(dir.path(), "2025-03-01"));

  std::filesystem::remove(next_day);
  ASSERT_TRUE(writer->write("three\n").has_value());
  EXPECT_EQ(writer->current_path(), next_day);
  EXPECT_EQ(read_lines(log_file_path(dir.path(), "2025-03-01")), std::vector<std::string>{"one"});
  EXPECT_EQ(read_lines(next_day), std::vector<std::string>{"three"});
}

TEST(DailyLogWriterTest, FlushAloneMovesToTheNewDay) {
  TempDir dir;
  runtime::ManualClock clock(local_instant(2025, 12, 31, 23, 0, 0));
  auto writer = DailyLogWriter::open(dir.path(), clock);
  ASSERT_TRUE(writer.has_value()) << writer.error();
  clock.advance(std::chrono::hours{2});
  ASSERT_TRUE(writer->flush().has_value());
  EXPECT_EQ(writer->current_path(), log_file_path(dir.path(), "2026-01-01"));
  EXPECT_TRUE(std::filesystem::exists(log_file_path(dir.path(), "2025-12-31")));
  // Each day's file is the user's alone, however the umask would have left it.
  EXPECT_EQ(mode_of(log_file_path(dir.path(), "2025-12-31")), 0600u);
  EXPECT_EQ(mode_of(log_file_path(dir.path(), "2026-01-01")), 0600u);
}

TEST(ResolveLogDirTest, CreatesLogsInTheDataFolderAndReportsFailures) {
  TempDir dir;
  const std::filesystem::path data = dir.path() / "share" / "app.vexorant.desktop";

  auto created = resolve_log_dir(data);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, data / "logs");
  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // Logging may get to the data folder before the database does: both folders are the
  // user's alone from the start, while the parents above them are not the application's.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "logs"), 0700u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.path() / "share"), 0777u & ~mask);

  auto again = resolve_log_dir(data);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, data / "logs");

  auto no_data_dir = resolve_log_dir(std::unexpected(std::string("no home folder")));
  ASSERT_FALSE(no_data_dir.has_value());
  EXPECT_EQ(no_data_dir.error(), "Failed to get app data dir: no home folder");

  const std::filesystem::path blocked = dir.path() / "blocked";
  std::filesystem::create_directory(blocked);
  std::ofstream(blocked / "logs") << "a file where the folder belongs";
  auto not_a_folder = resolve_log_dir(blocked);
  ASSERT_FALSE(not_a_folder.has_value());
  EXPECT_EQ(not_a_folder.error(), "Not a directory");
}

}  // namespace
}  // namespace vexorant::logger
