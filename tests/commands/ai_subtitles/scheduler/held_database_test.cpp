// The scheduler against faults made for real on its database: a full disk when a run's
// completion is written ends the run failed at once, with the database's own text, and
// lets go of what the run held, the next start-up's recovery settling the row; a claim
// that another connection's hold refused is tried again until the hold goes; and a run
// that fails before its work lets go of its registry entry before its end is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "commands/ai_subtitles/scheduler/pool_pass.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/scheduler/subtask_execution.hpp"
#include "commands/ai_subtitles/store/group_rollup.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "database/database_state.hpp"
#include "database/recovery.hpp"
#include "support/database_rows.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/outside_lock.hpp"
#include "support/small_disk.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

const std::string kHeldGroup = "99999999-0000-4000-8000-000000000000";
const std::string kHeldSubtask = "11111111-0000-4000-8000-000000000000";

// Whether `holds` came true before a ceiling that a loaded machine keeps to.
bool came_true(const std::function<bool()>& holds, std::chrono::seconds ceiling = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (!holds()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class HeldDatabaseTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    if (!disk_.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
    // The program's database on the small disk, its busy wait short so that each refusal
    // of another connection's hold comes quickly.
    auto opened = test_support::open_database_with_busy_wait(data_, 100ms);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    pool_.emplace(std::move(*opened));
    database::global_database_slot().store(database::DatabaseState{data_, pool()});
    LogCapture::instance().clear();
  }
  void TearDown() override {
    EXPECT_TRUE(wait_for_scheduler_idle(60s));
    TaskStoreTest::TearDown();
  }

  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }
  std::size_t logged_starting(std::string_view prefix) const {
    const auto lines = log();
    return static_cast<std::size_t>(
        std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(prefix); }));
  }
  std::string status(const std::string& id) { return text("SELECT status FROM ai_subtasks WHERE id = '" + id + "'"); }
  std::vector<testing::RecordedEvent> events_named(std::string_view name) {
    std::vector<testing::RecordedEvent> out;
    for (auto& event : events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  std::filesystem::path database_file() const { return data_ / database::database_file_name; }

  std::filesystem::path data_ = dir_.path() / "data";
  test_support::SmallDisk disk_{data_, 256};
};

// The disk fills while a burn-in renders: its work is done, but the completion cannot be
// stored, nor can the failure. The page hears of the failure with the database's text,
// nothing of the run holds on, and the row waits for the next start-up's recovery.
TEST_F(HeldDatabaseTest, AFullDiskAtTheCompletionFailsTheRunWithTheDatabasesText) {
  const std::filesystem::path folder = dir_.path() / "media";
  const auto subtask = insert_burn_in(folder, kHeldGroup, kHeldSubtask, "processing");
  ASSERT_TRUE(subtask.has_value());
  ASSERT_TRUE(disk_.fill());

  std::jthread run([&] { execute_subtask(app_, *subtask); });
  const bool told = came_true([&] { return !events_named("ai-subtask:failed").empty(); }, 120s);
  // A run that waited for room would wait for ever: room is given back so that it ends.
  if (!told) disk_.free_up();
  run.join();
  ASSERT_TRUE(told) << "the run never told of its failure";

  const std::string error = "Failed to complete subtask: database or disk is full (code 13)";
  EXPECT_EQ(events_named("ai-subtask:failed").front().payload["error"], error);
  EXPECT_EQ(events_named("ai-subtask:check-next").size(), 1u);
  EXPECT_TRUE(events_named("ai-subtask:completed").empty());
  EXPECT_TRUE(events_named("ai-subtitles:subtask-completed").empty());
  EXPECT_EQ(logged_starting("ERROR [Sub:Task 11111111] ✗ BurnIn failed after "), 1u);
  EXPECT_EQ(logged_starting("ERROR [Sub:Task 11111111] Failed to persist failed state"), 1u);
  // What the run held is free again: its registry entry and its scheduler work.
  EXPECT_EQ(subtask_run::CancellationRegistry::global().registered_subtask_count(), 0u);
  EXPECT_TRUE(wait_for_scheduler_idle(60s));
  EXPECT_EQ(status(kHeldSubtask), "processing");

  // With room again, the next start-up's recovery settles the row.
  disk_.free_up();
  database::recover_orphan_tasks(pool(), {}, runtime::system_clock(), &roll_up_recovered_group);
  EXPECT_EQ(status(kHeldSubtask), "cancelled");
  EXPECT_EQ(text("SELECT json_extract(error, '$.code') FROM ai_subtasks"), "INTERRUPTED");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "cancelled");
}

// The claim meets another connection's hold: the page is told of the refusal, and the pass
// is tried again on its own, three busy waits and more, until the hold goes.
TEST_F(HeldDatabaseTest, AClaimRefusedByAnotherConnectionsHoldIsTriedAgainOnceItGoes) {
  insert_group(kHeldGroup);
  insert_subtask(kHeldSubtask, kHeldGroup, "pending", 1, "refine");
  test_support::OutsideLock lock(database_file());

  auto refused = start_ai_scheduler(app_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Failed to claim subtask: database is locked (code 5)");
  // Each try meets a busy wait of 100 ms, so a pass that is tried again shows twice within
  // seconds; one that is not fails here instead of in every wait below.
  const bool retried = came_true(
      [&] {
        return logged_starting(
                   "WARN [Sub:Pool] Follow-up scheduler check failed: Failed to claim subtask: database is "
                   "locked (code 5)") >= 2;
      },
      20s);
  ASSERT_TRUE(retried) << "the refused pass was not tried again";
  EXPECT_EQ(status(kHeldSubtask), "pending");
  lock.release();

  // The retired refine type fails early once it runs, as it always does.
  EXPECT_TRUE(came_true([&] { return status(kHeldSubtask) == "failed"; })) << status(kHeldSubtask);
  EXPECT_TRUE(wait_for_scheduler_idle(60s));
  EXPECT_EQ(events_named("ai-subtask:started").size(), 1u);
}

// A run that fails before its work (a retired refine subtask) has left the registry
// before its failed status is written: a retry's run, or the start-up's check for running
// work, must not find it there while the write waits.
TEST_F(HeldDatabaseTest, AnEarlyFailureLetsGoOfItsEntryBeforeItsEndIsWritten) {
  insert_group(kHeldGroup, "processing");
  insert_subtask(kHeldSubtask, kHeldGroup, "processing", 1, "refine");
  const model::SubTask subtask{.id = kHeldSubtask, .group_id = kHeldGroup, .task_type = model::SubTaskType::refine};
  test_support::OutsideLock lock(database_file());

  std::jthread run([&] { execute_subtask(app_, subtask); });
  const bool waits = came_true(
      [&] { return logged_starting("WARN [Sub:Task 11111111] Could not store the failed status yet, retrying") == 1; });
  EXPECT_TRUE(waits) << "the failed status never met the hold";
  EXPECT_EQ(subtask_run::CancellationRegistry::global().registered_subtask_count(), 0u);
  lock.release();
  run.join();

  EXPECT_EQ(status(kHeldSubtask), "failed");
  std::vector<std::string> names;
  for (const auto& name : event_names()) {
    if (name != "ai-subtitles:group-updated") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ai-subtask:started", "ai-subtitles:subtask-failed", "ai-subtask:failed",
                                             "ai-subtask:check-next"}));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
