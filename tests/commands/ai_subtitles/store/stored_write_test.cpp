// A write that must be stored, against faults made for real on the database: another
// connection's hold is waited out until it lets go, however many busy waits that takes,
// while a full disk or a damaged file comes back at once with the database's own text
// (waiting for them would never end). Each fault is lifted at the write's second try, so
// that a write that waited for it would be stored and the case fail rather than hang.
#include "commands/ai_subtitles/store/stored_write.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "database/init_database.hpp"
#include "support/case_names.hpp"
#include "support/damaged_table.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/outside_lock.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

enum class Fault { outside_lock, full_disk, damaged_file };

struct StoredWriteCase {
  std::string name;
  Fault fault;
  // The try at which the fault goes away.
  int lifted_at;
  int tries;
  bool stored;
  // How the failure's text ends: the database's own words and code.
  std::string error_end;
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(StoredWriteCase)
};

class StoredWriteTest : public ::testing::TestWithParam<StoredWriteCase> {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    auto pool = test_support::open_database_with_busy_wait(data_, 100ms);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    pool_.emplace(std::move(*pool));
    exec(
        "INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
        "VALUES ('g-1', '/media/a.mp4', 'processing', 1, 1)");
    exec(
        "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at) "
        "VALUES ('sub-1', 'g-1', 'translate', 'processing', 1)");
    LogCapture::instance().clear();
  }

  void exec(std::string_view sql) {
    auto done = pool_->run([&](database::Connection& c) { return c.execute(sql); });
    ASSERT_TRUE(done.has_value()) << sql << ": " << done.error();
  }

  void make(Fault fault) {
    switch (fault) {
      case Fault::outside_lock:
        lock_.emplace(file_);
        break;
      case Fault::full_disk:
        ASSERT_TRUE(disk_.fill());
        break;
      case Fault::damaged_file:
        damage_ = std::make_unique<test_support::DamagedTable>(*pool_, file_, "ai_subtasks");
        ASSERT_TRUE(damage_->damaged());
        break;
    }
  }
  void lift(Fault fault) {
    switch (fault) {
      case Fault::outside_lock:
        lock_->release();
        break;
      case Fault::full_disk:
        disk_.free_up();
        break;
      case Fault::damaged_file:
        damage_->mend();
        break;
    }
  }

  test_support::TempDir dir_;
  std::filesystem::path data_ = dir_.path() / "data";
  std::filesystem::path file_ = data_ / database::database_file_name;
  test_support::SmallDisk disk_{data_, 256};
  std::optional<database::Pool> pool_;
  std::optional<test_support::OutsideLock> lock_;
  std::unique_ptr<test_support::DamagedTable> damage_;
};

TEST_P(StoredWriteTest, WaitsOutOnlyAnotherConnectionsHold) {
  const StoredWriteCase& c = GetParam();
  make(c.fault);
  // Large enough to need pages of its own wherever it goes.
  const std::string error(3 * test_support::SmallDisk::page, 'e');
  int tries = 0;
  auto written = write_until_stored("sub-1", "the failed status", [&] {
    if (++tries == c.lifted_at) lift(c.fault);
    return pool_->run([&](database::Connection& connection) {
      return connection.execute("UPDATE ai_subtasks SET status = 'failed', error = ? WHERE id = 'sub-1'", error);
    });
  });
  EXPECT_EQ(tries, c.tries);
  ASSERT_EQ(written.has_value(), c.stored) << (written ? "stored" : written.error());
  if (written) {
    EXPECT_EQ(*written, 1);
  } else {
    EXPECT_TRUE(written.error().ends_with(c.error_end)) << written.error();
  }
  lift(c.fault);
  EXPECT_EQ(test_support::single_text(*pool_, "SELECT status FROM ai_subtasks"), c.stored ? "failed" : "processing");
  EXPECT_EQ(LogCapture::instance().lines(log_target), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, StoredWriteTest,
    ::testing::Values(
        // Three busy waits refused before the hold goes: a write that gave up after its
        // second would leave the row "processing".
        StoredWriteCase{.name = "AnotherConnectionsHoldIsWaitedOut",
                        .fault = Fault::outside_lock,
                        .lifted_at = 4,
                        .tries = 4,
                        .stored = true,
                        .lines = {"WARN [Sub:Task sub-1] Could not store the failed status yet, retrying while "
                                  "another connection holds the database: database is locked (code 5)",
                                  "INFO [Sub:Task sub-1] Stored the failed status after 4 attempts"}},
        StoredWriteCase{.name = "AFullDiskFailsAtOnce",
                        .fault = Fault::full_disk,
                        .lifted_at = 2,
                        .tries = 1,
                        .stored = false,
                        .error_end = "database or disk is full (code 13)"},
        StoredWriteCase{.name = "ADamagedFileFailsAtOnce",
                        .fault = Fault::damaged_file,
                        .lifted_at = 2,
                        .tries = 1,
                        .stored = false,
                        .error_end = "(code 11)"}),
    test_support::CaseName{});

// A write stopped by its caller while it waits (a run's cancel) ends with the hold's
// refusal.
TEST_F(StoredWriteTest, AStopEndsTheWaiting) {
  make(Fault::outside_lock);
  std::stop_source stop;
  int tries = 0;
  auto written = write_until_stored(
      "sub-1", "the phase",
      [&] {
        if (++tries == 2) stop.request_stop();
        return pool_->run([](database::Connection& connection) {
          return connection.execute("UPDATE ai_subtasks SET phase = 'x' WHERE id = 'sub-1'");
        });
      },
      stop.get_token());
  EXPECT_EQ(tries, 2);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "database is locked (code 5)");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
