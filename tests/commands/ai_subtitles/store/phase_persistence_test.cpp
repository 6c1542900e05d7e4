// The phase worker on a real database: arrival order, the "processing" guard, a failed
// write in the middle, and the drain of what was queued when the last sender went.
#include "commands/ai_subtitles/store/phase_persistence.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Sends phase names through a channel to run_phase_persistence_worker and checks what reaches the
// subtask row. A trigger copies each stored phase into phase_log, so the order of the writes can
// be seen and not just the last value. persist queues everything first and runs the worker on the
// calling thread; the last test gives it a thread of its own while senders are still alive.
class PhasePersistenceTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    insert_group("g-1");
    // Every stored phase, in the order the statements changed it.
    exec("CREATE TABLE phase_log (phase TEXT)");
    // The trigger fires per updated row, so an UPDATE that matches no row leaves no entry.
    exec(
        "CREATE TRIGGER log_phase AFTER UPDATE OF phase ON ai_subtasks BEGIN "
        "INSERT INTO phase_log VALUES (NEW.phase); END");
    // The log capture is a shared instance; lines of earlier tests would spoil the line count.
    test_support::LogCapture::instance().clear();
  }

  // Queues the phases, lets the sender go, and runs the worker to its end.
  void persist(const std::string& subtask_id, const std::vector<std::string>& phases) {
    auto [sender, receiver] = subtask_run::phase_channel();
    for (const auto& phase : phases) ASSERT_TRUE(sender.send(phase));
    { auto gone = std::move(sender); }
    // The sender must be gone by now: the worker runs on this thread and returns only when no
    // sender is left. The second argument is the short id for log lines, "sub-fail" for
    // "sub-failing".
    run_phase_persistence_worker(subtask_id, subtask_id.substr(0, 8), std::move(receiver), pool());
  }
};

TEST_F(PhasePersistenceTest, WritesEveryQueuedPhaseInOrderOnlyWhileProcessing) {
  struct Case {
    const char* status;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"processing", {"preparing", "transcribing", "refining"}},
      {"completed", {}},
      {"cancelled", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // The cases share one log table, although each has its own subtask.
    exec("DELETE FROM phase_log");
    const std::string id = std::string("sub-") + c.status;
    insert_subtask(id, "g-1", c.status);
    persist(id, {"preparing", "transcribing", "refining"});
    EXPECT_EQ(texts("SELECT phase FROM phase_log"), c.logged);
  }
}

TEST_F(PhasePersistenceTest, AFailedWriteIsLoggedAndTheNextPhaseIsStillWritten) {
  insert_subtask("sub-failing", "g-1", "processing");
  // The WHEN clause limits the failure to 'bad', so the phase after it can be stored.
  fail_on("no_bad_phase", "BEFORE UPDATE OF phase ON ai_subtasks WHEN NEW.phase = 'bad'");
  persist("sub-failing", {"bad", "refining"});
  EXPECT_EQ(texts("SELECT phase FROM phase_log"), std::vector<std::string>{"refining"});
  const auto lines = test_support::LogCapture::instance().lines("vexorant_lib::commands::ai_subtitles");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("DEBUG [Sub:Task sub-fail] Failed to persist phase bad: ")) << lines[0];
}

TEST_F(PhasePersistenceTest, TheWorkerWaitsForPhasesUntilTheLastSenderIsGone) {
  insert_subtask("sub-live", "g-1", "processing");
  auto [sender, receiver] = subtask_run::phase_channel();
  // The worker starts before any phase is sent, so an empty channel must make it wait, not end.
  std::thread worker(run_phase_persistence_worker, std::string("sub-live"), std::string("sub-live"),
                     std::move(receiver), pool());
  // With this copy the channel stays open after the first sender goes, and "refining" must still
  // arrive.
  auto copy = sender;
  ASSERT_TRUE(sender.send("transcribing"));
  { auto gone = std::move(sender); }
  ASSERT_TRUE(copy.send("refining"));
  { auto gone = std::move(copy); }
  // Returns only once the worker has seen the last sender go; the rows are read after that, when
  // no write is pending.
  worker.join();
  EXPECT_EQ(texts("SELECT phase FROM phase_log"), (std::vector<std::string>{"transcribing", "refining"}));
  EXPECT_EQ(text("SELECT phase FROM ai_subtasks WHERE id = 'sub-live'"), "refining");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
