// Recovery of interrupted work: which rows become "cancelled", what is written into
// them, what is left alone, how the groups read afterwards (their subtasks' roll-up, also
// where the process ended between a subtask's end and its group's refresh, with the
// recovery's time in both of their times whatever the roll-up gives), the lines logged,
// and the wait for another connection that holds the database at start-up.
#include "database/recovery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <stop_token>

#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "database/init_database.hpp"
#include "runtime/clock.hpp"
#include "support/case_names.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/outside_lock.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::database {
namespace {

using test_support::column_texts;
using test_support::LogCapture;
using test_support::TempDir;

constexpr std::string_view kTarget = "vexorant_lib::commands::ai_subtitles";
constexpr std::int64_t kNow = 1'700'000'000;

struct Group {
  std::string id;
  std::string status;
};

struct Subtask {
  std::string id;
  std::string group;
  std::string status;
};

struct RecoveryCase {
  std::string name;
  std::vector<Group> groups;
  std::vector<Subtask> subtasks;
  std::size_t registered = 0;
  // Run before the recovery, to make one of its updates fail.
  std::string extra_sql;
  // "id status completed_at error", "T" standing for the recovery's time and "E" for
  // the interrupted error record.
  std::vector<std::string> subtasks_after;
  // "id status updated_at completed_at", "T" as above.
  std::vector<std::string> groups_after;
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(RecoveryCase)
};

class RecoveryTest : public ::testing::TestWithParam<RecoveryCase> {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    auto pool = open_database_pool(dir_.path());
    ASSERT_TRUE(pool.has_value()) << pool.error();
    pool_.emplace(std::move(*pool));
  }

  void insert(const RecoveryCase& c) {
    for (const auto& group : c.groups) {
      ASSERT_TRUE(pool_->run([&](Connection& connection) {
        return connection.execute(
            "INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
            "VALUES (?, '/media/a.mp4', ?, 10, 100)",
            group.id, group.status);
      }));
    }
    for (const auto& subtask : c.subtasks) {
      // Work that had started carries a phase, a start time and partial output; work that
      // had ended carries its end time.
      const bool started = subtask.status != "pending";
      const bool ended = subtask.status == "completed" || subtask.status == "failed";
      ASSERT_TRUE(pool_->run([&](Connection& connection) {
        return connection.execute(
            "INSERT INTO ai_subtasks (id, group_id, task_type, status, phase, output, "
            "created_at, started_at, completed_at) VALUES (?, ?, 'transcribe', ?, ?, ?, 10, ?, ?)",
            subtask.id, subtask.group, subtask.status,
            started ? std::optional<std::string>("transcribing") : std::nullopt,
            started ? std::optional<std::string>(R"({"kept":true})") : std::nullopt,
            started ? std::optional<std::int64_t>(50) : std::nullopt,
            ended ? std::optional<std::int64_t>(90) : std::nullopt);
      }));
    }
  }

  std::vector<std::string> rows(const std::string& sql) const {
    std::vector<std::string> rendered;
    const std::string now = std::to_string(kNow);
    const std::string error = interrupted_error_json();
    for (std::string row : column_texts(*pool_, sql)) {
      for (const auto& [text, placeholder] : {std::pair{error, "E"}, std::pair{now, "T"}}) {
        for (auto at = row.find(text); at != std::string::npos; at = row.find(text)) {
          row.replace(at, text.size(), placeholder);
        }
      }
      rendered.push_back(row);
    }
    return rendered;
  }

  // The columns recovery must never touch.
  std::vector<std::string> untouched() const {
    return column_texts(*pool_,
                        "SELECT id || ' ' || ifnull(phase, '-') || ' ' || ifnull(started_at, '-') "
                        "|| ' ' || ifnull(output, '-') || ' ' || created_at FROM ai_subtasks "
                        "ORDER BY id");
  }

  TempDir dir_;
  std::optional<Pool> pool_;
};

TEST(InterruptedErrorTest, IsTheTwoMemberRecord) {
  EXPECT_EQ(interrupted_error_json(),
            R"({"code":"INTERRUPTED","message":"Task was interrupted when the app closed previously"})");
}

TEST_P(RecoveryTest, CancelsOnlyTheOrphans) {
  const RecoveryCase& c = GetParam();
  insert(c);
  if (!c.extra_sql.empty()) {
    ASSERT_TRUE(pool_->run([&](Connection& connection) { return connection.execute(c.extra_sql); }));
  }
  const auto kept = untouched();
  runtime::ManualClock clock(runtime::SystemTime{std::chrono::seconds{kNow}});

  recover_orphan_tasks(
      *pool_, [&] { return c.registered; }, clock, &commands::ai_subtitles::roll_up_recovered_group);

  EXPECT_EQ(rows("SELECT id || ' ' || status || ' ' || ifnull(completed_at, '-') || ' ' || "
                 "ifnull(error, '-') FROM ai_subtasks ORDER BY id"),
            c.subtasks_after);
  EXPECT_EQ(rows("SELECT id || ' ' || status || ' ' || updated_at || ' ' || "
                 "ifnull(completed_at, '-') FROM ai_task_groups ORDER BY id"),
            c.groups_after);
  EXPECT_EQ(untouched(), kept);
  EXPECT_EQ(LogCapture::instance().lines(kTarget), c.lines);
}

std::string found(int orphans) {
  return "WARN [Sub:Recovery] Found " + std::to_string(orphans) +
         " orphan task(s) from previous session - marking as cancelled";
}
std::string recovered(int orphans) {
  return "INFO [Sub:Recovery] Successfully recovered " + std::to_string(orphans) + " orphan task(s)";
}
const std::string kFound = found(2);

INSTANTIATE_TEST_SUITE_P(
    Scenarios, RecoveryTest,
    ::testing::Values(
        RecoveryCase{.name = "TwoOrphansInOneGroup",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "processing"}, {"s2", "g1", "processing"}},
                     .subtasks_after = {"s1 cancelled T E", "s2 cancelled T E"},
                     .groups_after = {"g1 cancelled T T"},
                     .lines = {kFound, recovered(2)}},
        RecoveryCase{// Pending work stays for the next scheduler pass; every group that held an
                     // orphan or still read "processing" reads its subtasks' roll-up; the others
                     // keep their status.
                     .name = "GroupsWithMixedStates",
                     .groups = {{"g1", "processing"}, {"g2", "partial"}, {"g3", "processing"}, {"g4", "completed"}},
                     .subtasks = {{"s1", "g1", "processing"},
                                  {"s2", "g1", "pending"},
                                  {"s3", "g1", "completed"},
                                  {"s4", "g2", "processing"},
                                  {"s5", "g3", "pending"},
                                  {"s6", "g4", "completed"}},
                     .subtasks_after = {"s1 cancelled T E", "s2 pending - -", "s3 completed 90 -", "s4 cancelled T E",
                                        "s5 pending - -", "s6 completed 90 -"},
                     .groups_after = {"g1 partial T T", "g2 cancelled T T", "g3 queued T T", "g4 completed 100 -"},
                     .lines = {kFound, recovered(2)}},
        RecoveryCase{// The process ended after a subtask completed and before its group was
                     // rolled up, while another group's run was in flight.
                     .name = "ACompletedGroupBesideAnOrphanReadsCompleted",
                     .groups = {{"g1", "processing"}, {"g2", "processing"}},
                     .subtasks = {{"s1", "g1", "completed"}, {"s2", "g2", "processing"}},
                     .subtasks_after = {"s1 completed 90 -", "s2 cancelled T E"},
                     .groups_after = {"g1 completed T T", "g2 cancelled T T"},
                     .lines = {found(1), recovered(1)}},
        RecoveryCase{// The same with nothing else running: no orphan, yet the group must not
                     // read "processing" for ever.
                     .name = "ACompletedGroupWithNothingRunningReadsCompleted",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "completed"}},
                     .subtasks_after = {"s1 completed 90 -"},
                     .groups_after = {"g1 completed T T"},
                     .lines = {}},
        RecoveryCase{.name = "AFailedGroupWithNothingRunningReadsFailed",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "failed"}},
                     .subtasks_after = {"s1 failed 90 -"},
                     .groups_after = {"g1 failed T T"},
                     .lines = {}},
        RecoveryCase{.name = "AChainWithItsFirstStepDoneReadsPartial",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "completed"}, {"s2", "g1", "processing"}},
                     .subtasks_after = {"s1 completed 90 -", "s2 cancelled T E"},
                     .groups_after = {"g1 partial T T"},
                     .lines = {found(1), recovered(1)}},
        RecoveryCase{// A group left "processing" whose work is still pending waits for the
                     // next pass as "queued".
                     .name = "PendingWorkReadsQueued",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "pending"}, {"s2", "g1", "completed"}},
                     .subtasks_after = {"s1 pending - -", "s2 completed 90 -"},
                     .groups_after = {"g1 queued T T"},
                     .lines = {}},
        RecoveryCase{// Subtasks this process runs make every "processing" row possibly its own.
                     .name = "RegisteredWorkLeavesEverything",
                     .groups = {{"g1", "processing"}, {"g2", "processing"}},
                     .subtasks = {{"s1", "g1", "processing"}, {"s2", "g2", "completed"}},
                     .registered = 1,
                     .subtasks_after = {"s1 processing - -", "s2 completed 90 -"},
                     .groups_after = {"g1 processing 100 -", "g2 processing 100 -"},
                     .lines = {}},
        RecoveryCase{// The success line reports the count that was read, not the rows changed;
                     // the error line before it says that the subtasks stayed as they were,
                     // and the group reads as they do.
                     .name = "SubtaskUpdateFails",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "processing"}, {"s2", "g1", "processing"}},
                     .extra_sql = "CREATE TRIGGER refuse BEFORE UPDATE ON ai_subtasks "
                                  "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
                     .subtasks_after = {"s1 processing - -", "s2 processing - -"},
                     .groups_after = {"g1 processing T T"},
                     .lines = {kFound,
                               "ERROR [Sub:Recovery] Failed to recover orphan subtasks: disk on fire "
                               "(code 1811)",
                               recovered(2)}},
        RecoveryCase{.name = "GroupUpdateFails",
                     .groups = {{"g1", "processing"}},
                     .subtasks = {{"s1", "g1", "processing"}, {"s2", "g1", "processing"}},
                     .extra_sql = "CREATE TRIGGER refuse BEFORE UPDATE ON ai_task_groups "
                                  "BEGIN SELECT RAISE(ABORT, 'disk on fire'); END",
                     .subtasks_after = {"s1 cancelled T E", "s2 cancelled T E"},
                     .groups_after = {"g1 processing 100 -"},
                     .lines = {kFound,
                               "ERROR [Sub:Recovery] Failed to recover orphan task groups: Failed to update task "
                               "group status: disk on fire (code 1811)"}}),
    test_support::CaseName{});

TEST(RecoveryFailureTest, AnUnreadableCountIsTakenAsNothingToRecover) {
  TempDir dir;
  auto pool = test_support::open_pool(dir.path() / "empty.db");
  ASSERT_TRUE(pool.has_value());
  LogCapture::instance().clear();
  // No schema: the count query fails, and nothing is written or logged.
  recover_orphan_tasks(*pool, {}, runtime::system_clock(), &commands::ai_subtitles::roll_up_recovered_group);
  EXPECT_TRUE(LogCapture::instance().lines(kTarget).empty());
}

// Pauses without waiting, and does what the test asks at each one.
class PauseCounter final : public runtime::Sleeper {
 public:
  explicit PauseCounter(std::function<void(int)> at_pause) : at_pause_(std::move(at_pause)) {}
  bool sleep_for(runtime::Duration, std::stop_token stop) override {
    at_pause_(++pauses_);
    return !stop.stop_requested();
  }
  int pauses() const { return pauses_; }

 private:
  std::function<void(int)> at_pause_;
  int pauses_ = 0;
};

struct HeldCase {
  std::string name;
  // The pause at which the other connection lets go, or at which the program stops.
  int released_at;
  int stopped_at;
  std::vector<std::string> subtasks_after;
  std::vector<std::string> groups_after;
  std::vector<std::string> lines;
  TEST_CASE_PRINTS_NAME(HeldCase)
};

// Another process holds the database (BEGIN EXCLUSIVE) as the program starts after a run
// was killed: recovery waits, whatever the number of busy waits, and settles the run as
// soon as the hold goes; the end of the program ends the waiting.
class RecoveryUnderLockTest : public ::testing::TestWithParam<HeldCase> {
 protected:
  void SetUp() override {
    auto pool = test_support::open_database_with_busy_wait(dir_.path(), std::chrono::milliseconds(100));
    ASSERT_TRUE(pool.has_value()) << pool.error();
    pool_.emplace(std::move(*pool));
    for (const char* sql : {"INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
                            "VALUES ('g1', '/media/a.mp4', 'processing', 10, 100)",
                            "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at, started_at) "
                            "VALUES ('s1', 'g1', 'transcribe', 'processing', 10, 50)"}) {
      ASSERT_TRUE(pool_->run([&](Connection& connection) { return connection.execute(sql); }));
    }
    LogCapture::instance().clear();
  }

  TempDir dir_;
  std::optional<Pool> pool_;
};

TEST_P(RecoveryUnderLockTest, WaitsForTheHoldToGo) {
  const HeldCase& c = GetParam();
  test_support::OutsideLock lock(dir_.path() / database_file_name);
  std::stop_source program;
  PauseCounter pauses([&](int pause) {
    if (pause == c.released_at) lock.release();
    if (pause == c.stopped_at) program.request_stop();
  });
  runtime::ManualClock clock(runtime::SystemTime{std::chrono::seconds{kNow}});

  recover_orphan_tasks(*pool_, {}, clock, &commands::ai_subtitles::roll_up_recovered_group, program.get_token(),
                       pauses);
  lock.release();

  EXPECT_EQ(pauses.pauses(), std::max(c.released_at, c.stopped_at));
  EXPECT_EQ(column_texts(*pool_, "SELECT id || ' ' || status || ' ' || ifnull(completed_at, '-') FROM ai_subtasks"),
            c.subtasks_after);
  EXPECT_EQ(column_texts(*pool_,
                         "SELECT id || ' ' || status || ' ' || updated_at || ' ' || "
                         "ifnull(completed_at, '-') FROM ai_task_groups"),
            c.groups_after);
  EXPECT_EQ(LogCapture::instance().lines(kTarget), c.lines);
}

const std::string kWaiting =
    "WARN [Sub:Recovery] Waiting for another connection to let go of the database to cancel the orphan subtasks: "
    "database is locked (code 5)";

INSTANTIATE_TEST_SUITE_P(
    Holds, RecoveryUnderLockTest,
    ::testing::Values(
        // Three busy waits refused before the hold goes: a recovery that gave up after its
        // second try would leave the killed run "processing" for the whole session.
        HeldCase{.name = "SettledOnceTheHoldGoes",
                 .released_at = 3,
                 .stopped_at = 0,
                 .subtasks_after = {"s1 cancelled " + std::to_string(kNow)},
                 .groups_after = {"g1 cancelled " + std::to_string(kNow) + " " + std::to_string(kNow)},
                 .lines = {found(1), kWaiting, recovered(1)}},
        HeldCase{.name = "TheProgramsEndEndsTheWaiting",
                 .released_at = 0,
                 .stopped_at = 2,
                 .subtasks_after = {"s1 processing -"},
                 .groups_after = {"g1 processing 100 -"},
                 .lines = {found(1), kWaiting,
                           "ERROR [Sub:Recovery] Failed to recover orphan subtasks: database is locked (code 5)",
                           "ERROR [Sub:Recovery] Failed to recover orphan task groups: Failed to update task group "
                           "status: database is locked (code 5)"}}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::database
