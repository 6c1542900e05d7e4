// The registry of running subtasks: group signals, refused re-registration, removal and its
// log lines.
#include "commands/subtask_run/cancellation_registry.hpp"

#include <gtest/gtest.h>

#include "commands/subtask_run/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtask_run {
namespace {

using test_support::LogCapture;

class CancellationRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }

  CancellationRegistry registry;
};

TEST_F(CancellationRegistryTest, SignalsEveryEntryOfTheGroupAndNoOther) {
  auto a = *registry.register_cancellation("sub-a", "group-1");
  auto b = *registry.register_cancellation("sub-b", "group-1");
  auto other = *registry.register_cancellation("sub-c", "group-2");
  LogCapture::instance().clear();

  EXPECT_EQ(registry.cancel_group_subtasks("group-1"), 2u);
  EXPECT_EQ(log(), std::vector<std::string>{"INFO [Sub:Cancel] Group group-1 - 2 subtask(s) cancelled"});
  // A check consumes the signal it reports.
  EXPECT_TRUE(is_cancel_requested(a));
  EXPECT_FALSE(is_cancel_requested(a));
  EXPECT_TRUE(is_cancel_requested(b));
  EXPECT_FALSE(is_cancel_requested(other));
  // Group ids compare exactly.
  EXPECT_EQ(registry.cancel_group_subtasks("GROUP-1"), 0u);
  EXPECT_EQ(registry.registered_subtask_count(), 3u);
}

TEST_F(CancellationRegistryTest, AGroupWithNothingRegisteredIsSignalledSilently) {
  EXPECT_EQ(registry.registered_subtask_count(), 0u);
  EXPECT_EQ(registry.cancel_group_subtasks("nobody"), 0u);
  EXPECT_TRUE(log().empty());
}

TEST_F(CancellationRegistryTest, ASignalBeforeRemovalIsStillSeenThenTheChannelIsClosed) {
  auto receiver = *registry.register_cancellation("sub-a", "group-1");
  registry.cancel_group_subtasks("group-1");
  registry.unregister_cancellation("sub-a");
  EXPECT_TRUE(receiver.check());
  EXPECT_FALSE(receiver.check());
  EXPECT_FALSE(receiver.check());
  EXPECT_EQ(registry.registered_subtask_count(), 0u);
}

TEST_F(CancellationRegistryTest, RemovalLogsOnceAndTwiceIsANoOp) {
  auto receiver = *registry.register_cancellation("sub-a", "group-1");
  registry.unregister_cancellation("sub-a");
  registry.unregister_cancellation("sub-a");
  EXPECT_EQ(log(), (std::vector<std::string>{"DEBUG [Sub:Pool] Subtask sub-a registered for cancellation",
                                             "DEBUG [Sub:Pool] Subtask sub-a unregistered"}));
}

// A run that has not ended keeps its entry: a second registration of the same subtask
// is refused (with a warning), and a group cancel still reaches the first run.
TEST_F(CancellationRegistryTest, RegisteringALiveSubtaskAgainIsRefusedAndKeepsTheFirstRun) {
  auto first = *registry.register_cancellation("sub-a", "group-1");
  LogCapture::instance().clear();
  EXPECT_FALSE(registry.register_cancellation("sub-a", "group-1").has_value());
  EXPECT_EQ(log(),
            std::vector<std::string>{"WARN [Sub:Pool] Subtask sub-a is still registered by a run that has not ended"});
  EXPECT_EQ(registry.registered_subtask_count(), 1u);
  EXPECT_EQ(registry.cancel_group_subtasks("group-1"), 1u);
  EXPECT_TRUE(first.check());

  registry.unregister_cancellation("sub-a");
  EXPECT_TRUE(registry.register_cancellation("sub-a", "group-1").has_value());
}

// A run's entry goes with the run's object however the run ends, and only its own: an
// entry that a later run of the same subtask made stays with that run.
TEST_F(CancellationRegistryTest, ARegisteredRunLeavesWhenItGoesAndTakesOnlyItsOwnEntry) {
  {
    auto run = registry.register_run("sub-a", "group-1");
    ASSERT_TRUE(run.has_value());
    EXPECT_FALSE(registry.register_run("sub-a", "group-1").has_value());
    // Moved on, the entry is still the one run's: the moved-from object leaves nothing.
    subtask_run::RegisteredRun moved = std::move(*run);
    run.reset();
    EXPECT_EQ(registry.registered_subtask_count(), 1u);
    runtime::CancelReceiver cancel = moved.take_cancel();
    EXPECT_EQ(registry.cancel_group_subtasks("group-1"), 1u);
    EXPECT_TRUE(cancel.check());
  }
  EXPECT_EQ(registry.registered_subtask_count(), 0u);

  auto earlier = registry.register_run("sub-a", "group-1");
  registry.unregister_cancellation("sub-a");
  auto later = registry.register_run("sub-a", "group-1");
  ASSERT_TRUE(later.has_value());
  earlier.reset();
  EXPECT_EQ(registry.registered_subtask_count(), 1u);
  runtime::CancelReceiver cancel = later->take_cancel();
  EXPECT_EQ(registry.cancel_group_subtasks("group-1"), 1u);
  EXPECT_TRUE(cancel.check());
}

TEST_F(CancellationRegistryTest, ASignalWithNoReceiverLeftIsStillCounted) {
  { auto dropped = *registry.register_cancellation("sub-a", "group-1"); }
  EXPECT_EQ(registry.cancel_group_subtasks("group-1"), 1u);
}

}  // namespace
}  // namespace vexorant::commands::subtask_run
