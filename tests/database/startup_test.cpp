// The start-up task: recovery finishes before anyone can reach the database, and a
// database that cannot be opened is reported in the log and on the error stream.
#include "database/startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "database/init_database.hpp"
#include "runtime/clock.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {
namespace {

using test_support::column_texts;
using test_support::LogCapture;
using test_support::TempDir;

// run_startup_tasks receives pointers to the clock, slot and stream held here, so a test reads the
// outcome from the same members once the call returns. Each test has its own folder, and so its
// own database file and empty slot.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }

  // The result points into the fixture and one closure captures this, so it must not outlive the
  // test. The folder path is copied into its closure.
  StartupDependencies dependencies() {
    StartupDependencies deps;
    deps.resolve_data_dir = [folder = dir_.path()]() -> std::expected<std::filesystem::path, std::string> {
      return folder;
    };
    // Recovery asks for this count while it runs, which makes the callback a probe: it records how
    // often recovery asked and what the slot answered at that moment.
    deps.registered_subtasks = [this] {
      ++registry_checks_;
      // What a command or a scheduler pass would get at this moment.
      slot_answer_during_recovery_ = slot_.pool().has_value() ? "stored" : slot_.pool().error();
      // Zero makes the "processing" row count as left over from an earlier run. With a count above
      // zero, recovery would leave it alone.
      return std::size_t{0};
    };
    deps.roll_up_group = &commands::ai_subtitles::roll_up_recovered_group;
    deps.clock = &clock_;
    deps.slot = &slot_;
    deps.error_stream = &error_stream_;
    return deps;
  }

  // "target LEVEL message" of every line, across all targets, in order.
  static std::vector<std::string> all_lines() {
    std::vector<std::string> lines;
    for (const auto& record : LogCapture::instance().records()) {
      lines.push_back(record.target + " " + record.level + " " + record.message);
    }
    return lines;
  }

  TempDir dir_;
  DatabaseSlot slot_;
  // Recovery stamps its rows from this clock, so the same 1700000000 is expected in completed_at
  // and updated_at.
  runtime::ManualClock clock_{runtime::SystemTime{std::chrono::seconds{1'700'000'000}}};
  std::ostringstream error_stream_;
  int registry_checks_ = 0;
  std::string slot_answer_during_recovery_;
};

TEST_F(StartupTest, RecoveryFinishesBeforeTheDatabaseIsReachable) {
  {
    // The inner block closes this pool before start-up opens the same folder, so the rows are
    // found on disk as an ended process would leave them.
    auto earlier_run = open_database_pool(dir_.path());
    ASSERT_TRUE(earlier_run.has_value()) << earlier_run.error();
    ASSERT_TRUE(earlier_run->run([](Connection& c) {
      return c.execute(
          "INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
          "VALUES ('g1', 'a', 'processing', 1, 1)");
    }));
    ASSERT_TRUE(earlier_run->run([](Connection& c) {
      return c.execute(
          "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at) "
          "VALUES ('s1', 'g1', 'transcribe', 'processing', 1)");
    }));
  }
  // SetUp cleared the log before the earlier run; without a second clear, anything that run logged
  // would come ahead of the start-up lines compared below.
  LogCapture::instance().clear();

  run_startup_tasks(dependencies());

  EXPECT_EQ(registry_checks_, 1);
  // Had the slot been filled before recovery, the probe would have recorded "stored" here.
  EXPECT_EQ(slot_answer_during_recovery_, "Database not initialized");
  auto pool = slot_.pool();
  ASSERT_TRUE(pool.has_value()) << pool.error();
  // In SQL, joining text with NULL gives NULL, so this match also proves that completed_at was
  // set.
  EXPECT_EQ(column_texts(*pool, "SELECT status || ' ' || completed_at FROM ai_subtasks"),
            (std::vector<std::string>{"cancelled 1700000000"}));
  EXPECT_EQ(column_texts(*pool, "SELECT status || ' ' || updated_at FROM ai_task_groups"),
            (std::vector<std::string>{"cancelled 1700000000"}));
  // The full sequence is compared because order matters: the line about the instance being stored
  // must follow both recovery lines.
  EXPECT_EQ(all_lines(),
            (std::vector<std::string>{"vexorant INFO [App:Init] Starting async database initialization...",
                                      "vexorant_lib::database INFO [DB:Init] Starting database initialization...",
                                      "vexorant_lib::database INFO [DB:Init] Initializing database: vexorant.db",
                                      "vexorant_lib::database INFO [DB:Init] Database path: [PATH]",
                                      "vexorant_lib::database INFO [DB:Init] Initializing current schema...",
                                      "vexorant_lib::database INFO [DB:Init] Database initialization completed "
                                      "successfully",
                                      "vexorant_lib::commands::ai_subtitles WARN [Sub:Recovery] Found 1 orphan task(s) "
                                      "from previous session - marking as cancelled",
                                      "vexorant_lib::commands::ai_subtitles INFO [Sub:Recovery] Successfully recovered "
                                      "1 orphan task(s)",
                                      "vexorant_lib::database INFO [DB:Init] Database instance stored in global state",
                                      "vexorant INFO [App:Init] Database initialization completed successfully"}));
  EXPECT_EQ(error_stream_.str(), "");
}

TEST_F(StartupTest, ADatabaseThatCannotBeOpenedIsReportedAndNotRecovered) {
  // A SQLite file begins with a fixed header, which a run of '#' lacks, hence code 26. The
  // temporary stream closes at the end of this statement, so the bytes are on disk before start-up
  // reads them.
  std::ofstream(dir_.path() / "vexorant.db") << std::string(8192, '#');

  run_startup_tasks(dependencies());

  // The count was not asked for, so recovery did not get as far as looking for orphans.
  EXPECT_EQ(registry_checks_, 0);
  EXPECT_EQ(slot_.pool().error(), "Database not initialized");
  EXPECT_EQ(error_stream_.str(), "Failed to initialize database: file is not a database (code 26)\n");
  const auto lines = all_lines();
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            "vexorant ERROR [App:Init] Failed to initialize database: file is not a database "
            "(code 26)");
  EXPECT_TRUE(LogCapture::instance().lines("vexorant_lib::commands::ai_subtitles").empty());
}

}  // namespace
}  // namespace vexorant::database
