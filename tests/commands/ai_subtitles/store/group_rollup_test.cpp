// The group roll-up: every rule in its order with the timestamps it writes, the cases that
// write nothing, and two refreshes of one group that overlap.
#include "commands/ai_subtitles/store/group_rollup.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/ai_subtitles/store/status_writes.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;

// Checks how refresh_group_status derives a group's status from the statuses of its subtasks,
// stores it with its timestamps and sends an event. Tests rebuild a single group "g" with known
// timestamps and advance the fixture's clock where a fresh write has to be told from an old value.
// The last test swaps in a clock that runs a piece of work when the refresh asks for the time,
// which places a second refresh between the first one's read and write without depending on thread
// timing.
class GroupRollupTest : public testing::TaskStoreTest {
 protected:
  // A group whose timestamps all start at 5, with one subtask per status text.
  void make_group(const std::vector<std::string>& statuses) {
    // The subtasks have to go along with the group, or those of the previous case would still
    // count for "g".
    exec("DELETE FROM ai_task_groups");
    // completed_at starts at 5 instead of null, so a refresh that leaves it alone can be
    // recognised.
    exec(
        "INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at, completed_at) "
        "VALUES ('g', 'f', 'queued', 5, 5, 5)");
    // The index serves as both id and created_at: the first status becomes "s0" at time 0, the
    // second "s1" at time 1.
    for (std::size_t i = 0; i < statuses.size(); ++i) {
      insert_subtask("s" + std::to_string(i), "g", statuses[i], static_cast<std::int64_t>(i));
    }
  }
  std::string group_status() { return text("SELECT status FROM ai_task_groups WHERE id = 'g'"); }
};

TEST_F(GroupRollupTest, TheFirstRuleThatHoldsDecidesAndTheEndingStatusesSetCompletedAt) {
  struct Case {
    int rule;
    std::vector<std::string> statuses;
    std::string expected;
  };
  // The order matters where several rules hold. {"completed", "failed", "processing"} would also
  // be partial, but a processing subtask (4) comes before completed mixed with failed, skipped or
  // cancelled (5). {"completed", "cancelled"} contains a cancelled one (6), yet rule 5 decides
  // first. {"failed", "cancelled"} is neither all failed or skipped (2) nor all cancelled (3), so
  // it ends at 6.
  const Case cases[] = {
      {1, {"completed", "completed"}, "completed"},
      {1, {"completed"}, "completed"},
      {2, {"failed", "skipped"}, "failed"},
      {2, {"skipped", "skipped"}, "failed"},
      {3, {"cancelled", "cancelled"}, "cancelled"},
      {4, {"completed", "failed", "processing"}, "processing"},
      {4, {"processing", "cancelled", "pending"}, "processing"},
      {5, {"completed", "skipped"}, "partial"},
      {5, {"completed", "cancelled"}, "partial"},
      {5, {"completed", "failed", "pending"}, "partial"},
      {6, {"failed", "cancelled"}, "cancelled"},
      {6, {"cancelled", "pending"}, "cancelled"},
      {7, {"completed", "pending"}, "queued"},
      {7, {"failed", "pending"}, "queued"},
      {7, {"pending"}, "queued"},
      {7, {"skipped", "pending", "failed"}, "queued"},
      // A text that names no status counts as pending.
      {7, {"completed", "Completed"}, "queued"},
      {7, {"done"}, "queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "rule " << c.rule << ": " << ::testing::PrintToString(c.statuses));
    make_group(c.statuses);
    // Moves the time on so that this case's timestamps differ from those of the case before.
    advance(10s);
    clear_events();
    ASSERT_TRUE(refresh_group_status(manager(), "g").has_value());
    EXPECT_EQ(group_status(), c.expected);
    const std::string now_text = std::to_string(now());
    // "cancelled" is not among these: it updates updated_at but leaves completed_at at 5.
    const bool ending = c.expected == "completed" || c.expected == "partial" || c.expected == "failed";
    EXPECT_EQ(text("SELECT updated_at FROM ai_task_groups"), now_text);
    EXPECT_EQ(text("SELECT completed_at FROM ai_task_groups"), ending ? now_text : "5");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "ai-subtitles:group-updated");
    EXPECT_EQ(sent[0].payload, (nlohmann::json{{"group_id", "g"}, {"status", c.expected}}));
  }
}

TEST_F(GroupRollupTest, AnUnchangedStatusIsWrittenAndSentAgain) {
  make_group({"pending"});
  ASSERT_TRUE(refresh_group_status(manager(), "g").has_value());
  // If the time stood still, a second refresh that wrote nothing would leave the same updated_at
  // and go unnoticed.
  advance(7s);
  ASSERT_TRUE(refresh_group_status(manager(), "g").has_value());
  EXPECT_EQ(text("SELECT updated_at FROM ai_task_groups"), std::to_string(now()));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-subtitles:group-updated", "ai-subtitles:group-updated"}));
}

TEST_F(GroupRollupTest, AGroupWithoutSubtasksOrWithAnUnknownTypeIsNotTouched) {
  make_group({});
  // make_group stores "queued", which is also what the last rule yields; "processing" makes an
  // unwanted write visible.
  exec("UPDATE ai_task_groups SET status = 'processing'");
  advance(10s);
  ASSERT_TRUE(refresh_group_status(manager(), "g").has_value());
  EXPECT_EQ(text("SELECT status || '/' || updated_at FROM ai_task_groups"), "processing/5");

  insert_subtask("a", "g", "completed", 1);
  // The type is matched with its case, so "Transcribe" is unknown. Both subtasks are completed and
  // rule 1 would apply, but one unreadable row stops the refresh before anything is written.
  insert_subtask("b", "g", "completed", 2, "Transcribe");
  auto refreshed = refresh_group_status(manager(), "g");
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().code, "PARSE_ERROR");
  // rfind with position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(refreshed.error().message.rfind("Failed to parse subtask: ", 0), 0u);
  EXPECT_EQ(text("SELECT status || '/' || updated_at FROM ai_task_groups"), "processing/5");

  // An id without a group is treated like a group without subtasks: success and no write. The
  // event check after it covers all three refreshes of this test.
  ASSERT_TRUE(refresh_group_status(manager(), "no such group").has_value());
  EXPECT_TRUE(events().empty());
}

TEST_F(GroupRollupTest, AFailedWriteIsTheGroupStatusWriteError) {
  make_group({"completed"});
  fail_on("no_group_update", "BEFORE UPDATE ON ai_task_groups");
  auto refreshed = refresh_group_status(manager(), "g");
  ASSERT_FALSE(refreshed.has_value());
  EXPECT_EQ(refreshed.error().code, "DB_ERROR");
  EXPECT_EQ(refreshed.error().message.rfind("Failed to update task group status: injected failure", 0), 0u)
      << refreshed.error().message;
  // The status from make_group is still there, and no event announces a status that was not
  // stored.
  EXPECT_EQ(group_status(), "queued");
  EXPECT_TRUE(events().empty());
}

// A clock whose first reading after `arm` first runs the armed work: for a refresh that
// is the moment between reading the subtasks and writing the group.
class InterleavingClock final : public runtime::Clock {
 public:
  // New work replaces any that has not run yet.
  void arm(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
  }
  // Steady readings do not start the armed work; only system_now does.
  runtime::SteadyTime steady_now() const override { return base_.steady_now(); }
  runtime::SystemTime system_now() const override {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // Taking the work out while holding the lock makes it run once; later readings find an empty
      // function.
      work = std::exchange(work_, {});
    }
    // Runs after the lock is released. std::mutex is not recursive, so work that read this clock
    // or armed it again would otherwise deadlock.
    if (work) work();
    return base_.system_now();
  }

 private:
  runtime::ManualClock base_;
  // Mutable, because system_now is const in the interface but has to lock and to take the work
  // out.
  mutable std::mutex mutex_;
  mutable std::function<void()> work_;
};

// The first refresh has seen one subtask still processing. Before it writes, the last
// subtask completes and a second refresh, on another thread, writes "completed". The
// first refresh writes last, and must not put the finished group back to "processing".
TEST_F(GroupRollupTest, TwoOverlappingRefreshesEndWithTheStatusOfTheLatestRows) {
  // "s0" is completed and "s1" processing, so the first refresh reads a state that rule 4 turns
  // into "processing".
  make_group({"completed", "processing"});
  InterleavingClock clock;
  // Shares the application and the pool with the fixture but has its own clock. The second refresh
  // goes through manager().
  const TaskManager first{app_, pool(), &clock};
  clock.arm([this] {
    std::thread second([this] {
      ASSERT_TRUE(update_subtask_status(manager(), "s1", model::SubTaskStatus::completed, std::nullopt).has_value());
      ASSERT_TRUE(refresh_group_status(manager(), "g").has_value());
    });
    // Joining inside the armed work makes the second refresh finish completely before the first
    // one continues to its write.
    second.join();
    ASSERT_EQ(group_status(), "completed");
  });

  ASSERT_TRUE(refresh_group_status(first, "g").has_value());
  EXPECT_EQ(group_status(), "completed");
  const auto sent = events();
  // One event for the subtask update and one for each refresh. The last belongs to the first
  // refresh and has to carry "completed", the status of the latest rows, not the one from its
  // earlier read.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].payload, (nlohmann::json{{"group_id", "g"}, {"status", "completed"}}));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
