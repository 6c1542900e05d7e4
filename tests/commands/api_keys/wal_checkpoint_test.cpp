// Write-ahead-log checkpoints after a key change: a free log is emptied, and a reader
// that keeps the log in use turns both checkpoints busy, which is logged and no more.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/api_keys/wal_checkpoint.hpp"
#include "database/connection.hpp"
#include "database/schema.hpp"
#include "database/transaction.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::api_keys {
namespace {

using test_support::LogCapture;

class WalCheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance();
    // One connection, so that the shortened busy wait below stays on the one the
    // checkpoints run on.
    database::PoolOptions options;
    options.max_connections = 1;
    auto opened = test_support::open_pool(file(), options);
    ASSERT_TRUE(opened) << opened.error();
    pool_.emplace(std::move(*opened));
    ASSERT_TRUE(database::initialize_schema(*pool_));
    // In milliseconds. A checkpoint blocked by a reader waits this long before it reports busy, so
    // a short wait keeps the reader test quick.
    ASSERT_TRUE(pool_->run([](database::Connection& c) { return c.execute("PRAGMA busy_timeout = 20"); }));
    // Drops whatever opening the pool and making the schema logged, so a test sees only its own
    // lines.
    LogCapture::instance().clear();
  }

  std::filesystem::path file() const { return temp_.path() / "vexorant.db"; }
  // SQLite keeps the log beside the database under the same name plus "-wal". file_size throws
  // when the file is missing, so call this after a write.
  std::uintmax_t wal_size() const { return std::filesystem::file_size(file().string() + "-wal"); }

  void write_entry(std::string_view value) const {
    auto written = pool_->run([&](database::Connection& c) {
      return c.execute("INSERT OR REPLACE INTO preferences (key, value, updated_at) VALUES ('k', ?, 0)", value);
    });
    // A failed ASSERT in a helper leaves only the helper; the calling test runs on with the
    // failure recorded.
    ASSERT_TRUE(written) << written.error();
  }

  // Declared before the pool so that it is destroyed after it: the database is closed before its
  // folder is removed.
  test_support::TempDir temp_;
  std::optional<database::Pool> pool_;
};

TEST_F(WalCheckpointTest, TruncateEmptiesAFreeLog) {
  write_entry("a");
  // Without this the later size of 0 would prove nothing, as the log might have been empty all
  // along.
  ASSERT_GT(wal_size(), 0u);
  const auto result = run_wal_checkpoint(*pool_, WalCheckpointMode::truncate);
  ASSERT_TRUE(result) << result.error();
  // After a truncate that succeeds SQLite reports no frames, as the log is already empty when it
  // counts them; that is why the restart test looks at the frame counts instead.
  EXPECT_EQ(*result, (WalCheckpointResult{0, 0, 0}));
  EXPECT_EQ(wal_size(), 0u);

  checkpoint_wal_after_key_change(*pool_, "groq");
  EXPECT_TRUE(LogCapture::instance().lines("vexorant_lib::commands::api_keys").empty());
}

TEST_F(WalCheckpointTest, RestartCopiesTheFramesBack) {
  write_entry("a");
  const auto result = run_wal_checkpoint(*pool_, WalCheckpointMode::restart);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->busy, 0);
  // Restart leaves the log file in place, so its frames are still counted, and equal numbers mean
  // that all of them reached the database.
  EXPECT_GT(result->log, 0);
  EXPECT_EQ(result->checkpointed, result->log);
}

TEST_F(WalCheckpointTest, AReaderOnTheLogMakesBothCheckpointsBusyAndOnlyLogged) {
  write_entry("a");
  auto reader = database::Connection::open(file());
  ASSERT_TRUE(reader) << reader.error();
  auto read = database::Transaction::begin(*reader, database::TransactionMode::deferred);
  ASSERT_TRUE(read) << read.error();
  // A deferred transaction holds nothing until its first read. This query is what puts the reader
  // on the log, so it must come before the checkpoint, and the entry must be written before it.
  EXPECT_EQ(test_support::single_text(*reader, "SELECT value FROM preferences"), "a");

  const auto busy = run_wal_checkpoint(*pool_, WalCheckpointMode::truncate);
  // Being busy is a normal result with its flag set, not an error.
  ASSERT_TRUE(busy) << busy.error();
  EXPECT_EQ(busy->busy, 1);

  checkpoint_wal_after_key_change(*pool_, "openai");
  // Nothing is written between the checkpoints and the reader stays where it is, so the numbers of
  // the first call also hold for the truncate and restart lines logged below.
  const std::string numbers =
      "(busy=1, log=" + std::to_string(busy->log) + ", checkpointed=" + std::to_string(busy->checkpointed) + ")";
  EXPECT_EQ(
      LogCapture::instance().lines("vexorant_lib::commands::api_keys"),
      (std::vector<std::string>{
          "WARN [API:Storage] WAL truncate checkpoint for openai API key was busy " + numbers + ", trying RESTART",
          "WARN [API:Storage] WAL restart checkpoint for openai API key was busy " + numbers}));
}

}  // namespace
}  // namespace vexorant::commands::api_keys
