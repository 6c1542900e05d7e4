// The phase worker tells each progress report only once the row holds its phase: every
// report is told in order, and when told the row already reads the phase it names; a
// report whose phase cannot be stored, and a row that has left "processing", are not told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ai_subtitles/store/phase_persistence.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

class PhaseReportsTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    insert_group("g-1");
  }

  // One report as the run context makes it: a phase to store first (none for a report of
  // the phase already stored) and what it tells, here the row's phase at that moment.
  subtask_run::PhaseReport report(const std::string& subtask_id, std::optional<std::string> phase,
                                  const std::string& name) {
    return {std::move(phase), [this, subtask_id, name] {
              told_.push_back(name + ": " + text("SELECT phase FROM ai_subtasks WHERE id = '" + subtask_id + "'"));
            }};
  }

  // Queues the reports, lets the sender go, and runs the worker to its end.
  void run_worker(const std::string& subtask_id, std::vector<subtask_run::PhaseReport> reports) {
    auto [sender, receiver] = subtask_run::phase_channel();
    for (auto& queued : reports) ASSERT_TRUE(sender.send(std::move(queued)));
    { auto gone = std::move(sender); }
    run_phase_persistence_worker(subtask_id, subtask_id.substr(0, 8), std::move(receiver), pool());
  }

  std::vector<std::string> told_;
};

TEST_F(PhaseReportsTest, EachReportIsToldInOrderOnceItsPhaseIsStored) {
  insert_subtask("sub-run", "g-1", "processing");
  std::vector<subtask_run::PhaseReport> reports;
  reports.push_back(report("sub-run", "preparing", "a"));
  reports.push_back(report("sub-run", std::nullopt, "b"));
  reports.push_back(report("sub-run", "transcribing", "c"));
  reports.push_back(report("sub-run", std::nullopt, "d"));
  run_worker("sub-run", std::move(reports));
  EXPECT_EQ(told_, (std::vector<std::string>{"a: preparing", "b: preparing", "c: transcribing", "d: transcribing"}));
}

TEST_F(PhaseReportsTest, APhaseThatCannotBeStoredOrARowThatLeftTheRunIsNotTold) {
  insert_subtask("sub-failing", "g-1", "processing");
  fail_on("no_bad_phase", "BEFORE UPDATE OF phase ON ai_subtasks WHEN NEW.phase = 'bad'");
  std::vector<subtask_run::PhaseReport> failing;
  failing.push_back(report("sub-failing", "bad", "a"));
  failing.push_back(report("sub-failing", "refining", "b"));
  run_worker("sub-failing", std::move(failing));
  EXPECT_EQ(told_, std::vector<std::string>{"b: refining"});

  told_.clear();
  insert_subtask("sub-cancelled", "g-1", "cancelled");
  std::vector<subtask_run::PhaseReport> late;
  late.push_back(report("sub-cancelled", "saving", "a"));
  late.push_back(report("sub-cancelled", std::nullopt, "b"));
  late.push_back(report("sub-cancelled", "completed", "c"));
  run_worker("sub-cancelled", std::move(late));
  EXPECT_EQ(told_, std::vector<std::string>{});
  EXPECT_EQ(text("SELECT phase FROM ai_subtasks WHERE id = 'sub-cancelled'"), "NULL");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
