// The scheduler on a real database: pool passes, the life cycle of runs, the failure and
// skip ends, and the retry and cancel commands, with the events and log lines they give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/ai_subtitles/scheduler/pool_pass.hpp"
#include "commands/ai_subtitles/scheduler/retry_cancel_commands.hpp"
#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/scheduler/subtask_execution.hpp"
#include "commands/ai_subtitles/scheduler/subtask_outcomes.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/row_conversion.hpp"
#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/ai_subtitles/store/subtask_queries.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "database/database_state.hpp"
#include "json/io.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

// Inserts group and subtask rows, calls the scheduler's commands or a single run directly, waits
// for the background work to end, and then compares rows, events and log lines. The commands take
// only the app and an id, so the database reaches them through a global slot that the fixture
// fills. The Gemini breaker, the cancellation registry and the captured log are process-wide too,
// and a test that leaves them changed would disturb the next one. The ids differ in their first
// eight characters because most log lines show only those.
const std::string kGroup = "99999999-0000-4000-8000-000000000000";
const std::string kFirst = "11111111-0000-4000-8000-000000000000";
const std::string kSecond = "22222222-0000-4000-8000-000000000000";
const std::string kThird = "33333333-0000-4000-8000-000000000000";

// Gives each test a fresh store, a closed breaker and an empty log, and holds back teardown until
// no run or pass is active.
class SchedulerTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    // Without this the commands would answer "Database not initialized", as the test outside the
    // fixture shows.
    database::global_database_slot().store(database::DatabaseState{dir_.path(), pool()});
    // A recorded success closes the breaker, so a cooldown from earlier failures cannot skip this
    // test's Gemini work.
    gemini_circuit_breaker::record_gemini_success();
    // Cleared last, so that lines logged during the set-up are not counted by tests that compare
    // the whole log.
    LogCapture::instance().clear();
  }
  void TearDown() override {
    // Has to come before the base teardown: a run or follow-up pass that is still active would go
    // on using the store while it is taken down.
    EXPECT_TRUE(wait_for_scheduler_idle(test_support::kLoadedCeiling));
    gemini_circuit_breaker::record_gemini_success();
    TaskStoreTest::TearDown();
  }
  // Call it after anything that may start work in the background and before reading its results. A
  // failed ASSERT here leaves only this helper, so the calling test goes on and reports its own
  // mismatches as well.
  void settle() { ASSERT_TRUE(wait_for_scheduler_idle(test_support::kLoadedCeiling)); }
  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }
  // Matches whole lines, level and tag included; lines with a varying part, such as a duration,
  // need a prefix search instead.
  bool logged(std::string_view line) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string status(const std::string& id) { return text("SELECT status FROM ai_subtasks WHERE id = '" + id + "'"); }
  // Keeps the order in which the events were recorded, so front() is the earliest of that name.
  std::vector<testing::RecordedEvent> events_named(std::string_view name) {
    std::vector<testing::RecordedEvent> out;
    for (auto& event : events()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  // Three timeouts in a row are enough to start the cooldown that the tests below rely on. Call it
  // after SetUp, which closes the breaker.
  void open_breaker() {
    for (int i = 0; i < 3; ++i) gemini_circuit_breaker::record_gemini_failure("operation timed out");
  }
};

// A plain TEST, so no fixture has stored a database for it. Both commands return an error here,
// not an envelope with success set to false.
TEST(SchedulerWithoutDatabase, PassFailsWithTheDatabaseText) {
  auto app = std::make_shared<shell::App>("app.vexorant.test");
  EXPECT_EQ(start_ai_scheduler(app).error(), "Failed to get database: Database not initialized");
  EXPECT_EQ(retry_ai_subtask(app, "x").error(), "Failed to get database: Database not initialized");
  app->shutdown();
}

// Finding no work is a success whose data says so. The log is compared as a whole, so a further
// line from the pass would fail this test.
TEST_F(SchedulerTest, NothingPending) {
  auto reply = start_ai_scheduler(app_);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(json::write_api_response(*reply),
            R"({"success":true,"data":"No schedulable pending subtasks","error":null})");
  EXPECT_EQ(log(), (std::vector<std::string>{"DEBUG [Sub:Pool] Checking for pending tasks",
                                             "DEBUG [Sub:Pool] No schedulable pending tasks"}));
}

// A retired refine subtask is claimed, announced and failed early by its arm; its run ends
// with the wake-up, whose follow-up pass finds nothing more.
TEST_F(SchedulerTest, AClaimedSubtaskRunsThroughItsLifeCycle) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "pending", 1, "refine");
  auto reply = start_ai_scheduler(app_);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->data, "Started processing subtasks: " + kFirst);
  // The reply only says that the subtask was claimed and dispatched; the run ends on its own, so
  // the row may still read "processing" until this returns.
  settle();

  EXPECT_EQ(status(kFirst), "failed");
  EXPECT_EQ(text("SELECT error FROM ai_subtasks WHERE id = '" + kFirst + "'"),
            R"({"code":"UNKNOWN_ERROR","message":"Failed to get input subtitle file path",)"
            R"("user_message":"Processing failed: Failed to get input subtitle file path",)"
            R"("user_actions":["Retry task"],"is_recoverable":false})");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "failed");

  std::vector<std::string> names;
  // Group updates are left out so that the list below checks only the order of the subtask's own
  // events.
  for (const auto& name : event_names()) {
    if (name != "ai-subtitles:group-updated") names.push_back(name);
  }
  // The order matters to listeners: both failure events come before the wake-up, so whoever reacts
  // to check-next has already heard how the subtask ended.
  EXPECT_EQ(names, (std::vector<std::string>{"ai-subtask:started", "ai-subtitles:subtask-failed", "ai-subtask:failed",
                                             "ai-subtask:check-next"}));
  EXPECT_EQ(events_named("ai-subtask:started").front().payload,
            (nlohmann::json{{"group_id", kGroup},
                            {"subtask_id", kFirst},
                            {"task_type", "refine"},
                            {"transcribe_with_refine_options", nullptr}}));
  EXPECT_EQ(events_named("ai-subtask:failed").front().payload,
            (nlohmann::json{{"error", "Failed to get input subtitle file path"},
                            {"group_id", kGroup},
                            {"is_recoverable", false},
                            {"subtask_id", kFirst},
                            {"user_actions", {"Retry task"}},
                            {"user_message", "Processing failed: Failed to get input subtitle file path"}}));
  EXPECT_EQ(events_named("ai-subtask:check-next").front().payload, (nlohmann::json{{"completed_subtask_id", kFirst}}));

  const auto lines = log();
  const std::vector<std::string> pass_lines(lines.begin() + 1, lines.begin() + 4);
  EXPECT_EQ(pass_lines, (std::vector<std::string>{"INFO [Sub:Pool] Claimed Refine subtask 11111111 on resource "
                                                  "lane(s): gemini",
                                                  "INFO [Sub:Pool] Starting Refine task | Subtask: 11111111",
                                                  "INFO [Sub:Pool] Dispatching Refine subtask 11111111 on resource "
                                                  "lane(s): gemini"}));
  // The run must remove its registration even when it fails early; an entry left behind would make
  // a later run of the same subtask wait.
  EXPECT_EQ(subtask_run::CancellationRegistry::global().registered_subtask_count(), 0u);
}

// A failed dependency can no longer deliver, so its dependant is skipped, while a cancelled one
// leaves its dependant pending.
TEST_F(SchedulerTest, DependenciesDecideWhoWaitsAndWhoIsSkipped) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "failed", 1, "transcribe");
  insert_subtask(kSecond, kGroup, "pending", 2, "translate");
  // The phase is filled beforehand so that the NULL checked below proves the skip cleared it.
  exec("UPDATE ai_subtasks SET depends_on = '" + kFirst + "', phase = 'old' WHERE id = '" + kSecond + "'");
  insert_subtask("44444444-0000-4000-8000-000000000000", kGroup, "cancelled", 3, "transcribe");
  insert_subtask(kThird, kGroup, "pending", 4, "translate");
  exec("UPDATE ai_subtasks SET depends_on = '44444444-0000-4000-8000-000000000000' WHERE id = '" + kThird + "'");

  auto reply = start_ai_scheduler(app_);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // Skipping a subtask does not count as starting one, so the reply is the same as for an empty
  // queue.
  EXPECT_EQ(reply->data, "No schedulable pending subtasks");
  settle();
  EXPECT_EQ(status(kSecond), "skipped");
  EXPECT_EQ(text("SELECT phase FROM ai_subtasks WHERE id = '" + kSecond + "'"), "NULL");
  EXPECT_EQ(status(kThird), "pending");  // its dependency is cancelled: it waits
  EXPECT_EQ(events_named("ai-subtitles:subtask-updated").front().payload,
            (nlohmann::json{{"phase", nullptr}, {"status", "skipped"}, {"subtask_id", kSecond}}));
}

// Lane occupancy is read from the rows: the first subtask has no run or registration, yet its
// "processing" status alone holds gemini against the second.
TEST_F(SchedulerTest, ABusyLaneMakesTheCandidateWait) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "processing", 1, "translate");
  insert_subtask(kSecond, kGroup, "pending", 2, "refine");
  insert_subtask(kThird, kGroup, "pending", 3, "burn_in");
  // Burn-in uses the local_media lane, which is free here, so only the missing dependency keeps
  // this subtask from being claimed.
  exec("UPDATE ai_subtasks SET depends_on = 'missing' WHERE id = '" + kThird + "'");
  EXPECT_EQ(start_ai_scheduler(app_)->data, "No schedulable pending subtasks");
  EXPECT_TRUE(logged("DEBUG [Sub:Pool] Pending Refine subtask 22222222 waits for resource lane(s): gemini"));
  EXPECT_EQ(status(kSecond), "pending");
}

// With the breaker open, the pass does not leave Gemini work pending until the cooldown ends; it
// ends it as skipped and stores the reason in the row.
TEST_F(SchedulerTest, TheCooldownSkipsGeminiWorkAtThePass) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "pending", 1, "translate");
  open_breaker();
  EXPECT_EQ(start_ai_scheduler(app_)->data, "No schedulable pending subtasks");
  EXPECT_EQ(status(kFirst), "skipped");
  EXPECT_EQ(nlohmann::json::parse(text("SELECT error FROM ai_subtasks"))["code"], "GEMINI_UNAVAILABLE");
  EXPECT_TRUE(
      logged("WARN [Sub:Pool] Skipping pending Translate subtask " + kFirst + " because Gemini cooldown is active"));
}

TEST_F(SchedulerTest, TheCooldownEndsARunBeforeItsStart) {
  insert_group(kGroup);
  // The row already reads "processing", as a claim leaves it. Calling execute_subtask directly
  // goes round the pass, which would have skipped the subtask first, and so reaches the run's own
  // cooldown check.
  insert_subtask(kFirst, kGroup, "processing", 1, "transcript");
  open_breaker();
  model::SubTask subtask{.id = kFirst, .group_id = kGroup, .task_type = model::SubTaskType::transcript};
  execute_subtask(app_, subtask);
  settle();
  EXPECT_EQ(status(kFirst), "skipped");
  const auto skipped = events_named("ai-subtask:skipped");
  ASSERT_EQ(skipped.size(), 1u);
  // Only the beginning is compared, because the text ends with the remaining cooldown time, which
  // varies.
  EXPECT_TRUE(skipped[0].payload["error"].get<std::string>().starts_with(
      "Gemini service cooldown is active, skipping transcript for about "));
  EXPECT_EQ(skipped[0].payload["user_message"],
            "Gemini is temporarily unavailable. Please try again in a few minutes.");
  EXPECT_TRUE(events_named("ai-subtask:started").empty());
  // A run that never started still sends the wake-up, so that other waiting subtasks get their
  // pass.
  EXPECT_EQ(events_named("ai-subtask:check-next").size(), 1u);
  EXPECT_TRUE(logged("WARN [Sub:Task 11111111] Skipped Transcript because Gemini cooldown is active"));
}

TEST_F(SchedulerTest, CancelWritesTheGroupAndSignalsItsRuns) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "processing", 1, "transcribe");
  insert_subtask(kSecond, kGroup, "pending", 2, "translate");
  insert_subtask(kThird, kGroup, "completed", 3, "translate");
  // Registering by hand stands in for a live run of the first subtask, and the returned handle
  // shows whether the signal arrived. The second subtask has no registration.
  auto running = *subtask_run::CancellationRegistry::global().register_cancellation(kFirst, kGroup);
  // Whatever the registration logged is dropped, since the cancel's own line is expected to be the
  // first one below.
  LogCapture::instance().clear();

  auto reply = cancel_ai_task_group(app_, kGroup);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(json::write_api_response(*reply), R"({"success":true,"data":null,"error":null})");
  settle();
  EXPECT_TRUE(subtask_run::is_cancel_requested(running));

  // Processing and pending subtasks are cancelled alike, whether or not a run was there to be
  // signalled; the completed one keeps its status.
  for (const std::string& id : {kFirst, kSecond}) {
    EXPECT_EQ(status(id), "cancelled");
    EXPECT_EQ(text("SELECT error FROM ai_subtasks WHERE id = '" + id + "'"),
              R"({"code":"CANCELLED","message":"Task was cancelled by user"})");
    EXPECT_EQ(text("SELECT phase FROM ai_subtasks WHERE id = '" + id + "'"), "cancelled_by_user");
  }
  // One distinct value for two cancelled rows means that they share a single end time.
  EXPECT_EQ(texts("SELECT DISTINCT completed_at FROM ai_subtasks WHERE status = 'cancelled'").size(), 1u);
  EXPECT_EQ(status(kThird), "completed");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "cancelled");

  const auto all = events();
  // The five are one update for each stopped subtask, two identical group updates and the wake-up,
  // in that order.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].payload,
            (nlohmann::json{{"phase", "cancelled_by_user"}, {"status", "cancelled"}, {"subtask_id", kFirst}}));
  EXPECT_EQ(all[1].payload["subtask_id"], kSecond);
  EXPECT_EQ(all[2].payload, (nlohmann::json{{"group_id", kGroup}, {"status", "cancelled"}}));
  EXPECT_EQ(all[3].payload, all[2].payload);
  EXPECT_EQ(all[4].name, "ai-subtask:check-next");
  EXPECT_EQ(all[4].payload, (nlohmann::json{{"group_id", kGroup}, {"reason", "group_cancelled"}}));

  const auto lines = log();
  EXPECT_EQ(lines.front(), "INFO [Sub:Cancel] Cancelling task group 99999999");
  // Two rows were stopped but only one signal was sent, as only the first subtask was registered.
  EXPECT_TRUE(logged("INFO [Sub:Cancel] Task group 99999999 cancelled | 2 subtask(s) stopped, 1 signal(s) sent"));
  // The running execution keeps its entry until it has ended, so that a retry cannot start
  // a second run beside it.
  EXPECT_EQ(subtask_run::CancellationRegistry::global().registered_subtask_count(), 1u);
  // No real run exists to remove this entry, and the registry outlives the test: left in place, it
  // would upset the registry counts that other tests check.
  subtask_run::CancellationRegistry::global().unregister_cancellation(kFirst);
}

// An unknown group is not an error. The cancel matches no rows, reports 0 and 0, and still sends
// both group updates and the wake-up.
TEST_F(SchedulerTest, CancelOfAnUnknownGroupStillAnswersAndWakes) {
  ASSERT_TRUE(cancel_ai_task_group(app_, "nobody").has_value());
  settle();
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-subtitles:group-updated", "ai-subtitles:group-updated",
                                                     "ai-subtask:check-next"}));
  EXPECT_TRUE(logged("INFO [Sub:Cancel] Task group nobody cancelled | 0 subtask(s) stopped, 0 signal(s) sent"));
}

// The reset clears error, output and phase but keeps the old start and end times, 5 and 9 here,
// until a new run replaces them. The group goes from "failed" back to "queued".
TEST_F(SchedulerTest, RetryPutsTheSubtaskBackInTheQueue) {
  insert_group(kGroup, "failed");
  insert_subtask(kFirst, kGroup, "failed", 1, "transcribe");
  // It waits for a dependency that is not there, so no pass takes it away again.
  exec(
      "UPDATE ai_subtasks SET depends_on = 'missing', error = '{\"code\":\"X\",\"message\":\"m\"}', "
      "output = '{}', phase = 'old', started_at = 5, completed_at = 9 WHERE id = '" +
      kFirst + "'");

  auto reply = retry_ai_subtask(app_, kFirst);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  settle();
  EXPECT_EQ(reply->data->status, model::SubTaskStatus::pending);
  EXPECT_FALSE(reply->data->error.has_value());
  EXPECT_FALSE(reply->data->phase.has_value());
  EXPECT_EQ(reply->data->started_at, 5);
  EXPECT_EQ(reply->data->completed_at, 9);
  EXPECT_EQ(text("SELECT output FROM ai_subtasks"), "NULL");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "queued");
  // Exactly one wake-up, carrying the reason and the subtask, is what leads to the next pass.
  const auto next = events_named("ai-subtask:check-next");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].payload, (nlohmann::json{{"reason", "subtask_retry"}, {"subtask_id", kFirst}}));
}

// A subtask that is still processing is not reset: its run goes on alone, and the page
// is told why in the envelope. Once the run has ended the same retry goes through.
TEST_F(SchedulerTest, RetryOfAProcessingSubtaskIsRefusedAndChangesNothing) {
  insert_group(kGroup, "processing");
  insert_subtask(kFirst, kGroup, "processing", 1, "transcribe");
  // The missing dependency matters only after the second retry below: it keeps the pass from
  // claiming the subtask, so its final status can be read as "pending".
  exec("UPDATE ai_subtasks SET depends_on = 'missing', phase = 'transcribing' WHERE id = '" + kFirst + "'");

  auto refused = retry_ai_subtask(app_, kFirst);
  // The refusal is a value and not an error: the call succeeds, and the envelope carries success
  // false with a code the page can act on.
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(json::write_api_response(*refused),
            R"({"success":false,"data":null,"error":{"code":"SUBTASK_PROCESSING","message":)"
            R"("The subtask is still processing; cancel it or wait for it to end before retrying","details":null}})");
  settle();
  EXPECT_EQ(status(kFirst), "processing");
  EXPECT_EQ(text("SELECT phase FROM ai_subtasks WHERE id = '" + kFirst + "'"), "transcribing");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "processing");
  // No event at all also means no wake-up, so a refused retry cannot set off a pass.
  EXPECT_TRUE(event_names().empty());

  // Changing the row by hand is enough to let the retry through, since the refusal depends on the
  // stored status.
  exec("UPDATE ai_subtasks SET status = 'cancelled' WHERE id = '" + kFirst + "'");
  auto retried = retry_ai_subtask(app_, kFirst);
  ASSERT_TRUE(retried.has_value()) << retried.error();
  EXPECT_TRUE(retried->success);
  settle();
  EXPECT_EQ(status(kFirst), "pending");
}

// A claimed run whose subtask still has a run that has not ended (cancelled, then retried)
// does not start beside it; once the earlier run leaves, the claimed run goes ahead.
TEST_F(SchedulerTest, ASecondRunOfOneSubtaskWaitsForTheFirstToLeave) {
  insert_group(kGroup);
  insert_subtask(kFirst, kGroup, "processing", 1, "refine");
  auto& registry = subtask_run::CancellationRegistry::global();
  // This entry plays the earlier run that has not left yet.
  auto earlier = *registry.register_cancellation(kFirst, kGroup);
  model::SubTask subtask{.id = kFirst, .group_id = kGroup, .task_type = model::SubTaskType::refine};
  // The call may not return while the earlier entry stands, so it gets its own thread and the test
  // stays free to look at the state and then remove that entry.
  std::jthread second([&] { execute_subtask(app_, subtask); });
  // Gives a run that wrongly starts beside the first one time to show its started event.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(events_named("ai-subtask:started").empty());
  // The count stays at 1 because the waiting run has not registered in place of, or next to, the
  // earlier one.
  EXPECT_EQ(registry.registered_subtask_count(), 1u);

  // Must come before the join: the second run waits for this entry to go, and the join waits for
  // the second run.
  registry.unregister_cancellation(kFirst);
  second.join();
  settle();
  EXPECT_EQ(events_named("ai-subtask:started").size(), 1u);
  EXPECT_EQ(status(kFirst), "failed");  // the retired refine type fails early, as it always does
  EXPECT_EQ(registry.registered_subtask_count(), 0u);
}

// The group always reads what its subtasks say, whichever write ended the chain: a
// failure, the pool pass's dependency skip or a cancel before it.
TEST_F(SchedulerTest, AChainRollsUpAfterEveryEndOfItsLinks) {
  struct Case {
    std::string name;
    std::vector<std::string> statuses;  // of a chain, each link depending on the one before
    bool fail_first;                    // the first link's run fails (it starts "processing")
    std::vector<std::string> settled;
    std::string group;
  };
  // The expected group status shows which end outweighs which: completed, failed and skipped give
  // "partial", cancelled, failed and skipped give "cancelled", and failed with only skipped links
  // gives "failed".
  const Case cases[] = {
      {"a failed head skips the chain",
       {"processing", "pending", "pending"},
       true,
       {"failed", "skipped", "skipped"},
       "failed"},
      {"a skip spreads down the chain",
       {"failed", "skipped", "pending"},
       false,
       {"failed", "skipped", "skipped"},
       "failed"},
      {"a failure after a completed link",
       {"completed", "failed", "pending"},
       false,
       {"completed", "failed", "skipped"},
       "partial"},
      {"a failure after a cancelled link",
       {"cancelled", "failed", "pending"},
       false,
       {"cancelled", "failed", "skipped"},
       "cancelled"},
  };
  const std::string ids[] = {kFirst, kSecond, kThird};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and the same ids, so the rows of the previous case have to go
    // first.
    exec("DELETE FROM ai_subtasks");
    exec("DELETE FROM ai_task_groups");
    insert_group(kGroup, "queued");
    for (std::size_t i = 0; i < c.statuses.size(); ++i) {
      insert_subtask(ids[i], kGroup, c.statuses[i], static_cast<int>(i) + 1, "translate");
      if (i > 0) exec("UPDATE ai_subtasks SET depends_on = '" + ids[i - 1] + "' WHERE id = '" + ids[i] + "'");
    }
    // Ends the first link through fail_subtask without running it, so the case needs no provider.
    // The pass that follows then finds a failed dependency.
    if (c.fail_first) {
      fail_subtask(app_, model::SubTask{.id = kFirst, .group_id = kGroup, .task_type = model::SubTaskType::transcribe},
                   "API error (401 Unauthorized): http_status=401 error_code=invalid_api_key");
    }
    ASSERT_TRUE(start_ai_scheduler(app_).has_value());
    settle();
    // Checked for all three links, as a skip has to travel: in the first case the third link is
    // skipped because the second was, not because its own dependency failed.
    for (std::size_t i = 0; i < c.settled.size(); ++i) EXPECT_EQ(status(ids[i]), c.settled[i]) << i;
    EXPECT_EQ(text("SELECT status FROM ai_task_groups"), c.group);
  }
}

// A cancel that came before the run registered sends it no signal, so the run works to
// its end; its completion then finds the row cancelled and keeps it so: the rendered
// video is removed again and the page hears of no completion.
TEST_F(SchedulerTest, ACompletionDoesNotOverwriteACancel) {
  const std::filesystem::path folder = dir_.path() / "media";
  // The row is cancelled from the start but no signal is ever sent, so the run can learn of the
  // cancel only from the row.
  const auto subtask = insert_burn_in(folder, kGroup, kFirst, "cancelled");
  ASSERT_TRUE(subtask.has_value());
  // Counted once the input files are there, so an equal count at the end means that the run left
  // nothing behind in the folder.
  const auto before = std::distance(std::filesystem::directory_iterator(folder), {});

  execute_subtask(app_, *subtask);
  settle();
  EXPECT_EQ(status(kFirst), "cancelled");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "cancelled");
  EXPECT_EQ(text("SELECT output FROM ai_subtasks"), "NULL");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), before);
  EXPECT_TRUE(events_named("ai-subtask:completed").empty());
  EXPECT_TRUE(events_named("ai-subtitles:subtask-completed").empty());
  // The wake-up is sent although no completion is announced, so the queue moves on after a
  // discarded result too.
  EXPECT_EQ(events_named("ai-subtask:check-next").size(), 1u);
  const auto lines = log();
  // The line ends with the run's duration, so only its beginning can be matched.
  EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
    return line.starts_with("INFO [Sub:Task 11111111] BurnIn cancelled after ");
  }));
}

// The subtask update is sent even though the lookup then fails, but without check-next no pass
// follows.
TEST_F(SchedulerTest, RetryOfAnUnknownSubtaskFailsWithoutWaking) {
  EXPECT_EQ(retry_ai_subtask(app_, "nobody").error(), "Subtask not found: no rows returned");
  settle();
  EXPECT_EQ(event_names(), std::vector<std::string>{"ai-subtitles:subtask-updated"});
}

TEST(SchedulerTexts, DurationsStartedPayloadAndOutputRecord) {
  struct Case {
    double seconds;
    std::string text;
  };
  // The unit is chosen before rounding: 59.97 is below 60 and prints as "60.0s", while 60.0
  // becomes "1.0min". There is no unit above minutes, so 3725 seconds are 62.08 minutes and print
  // as "62.1min".
  for (const Case& c : {Case{0.42, "0.4s"}, Case{12.34, "12.3s"}, Case{59.97, "60.0s"}, Case{60.0, "1.0min"},
                        Case{150.0, "2.5min"}, Case{3725.0, "62.1min"}}) {
    EXPECT_EQ(run_duration_text(std::chrono::duration<double>(c.seconds)), c.text) << c.seconds;
  }

  // The task type appears here as "transcribewithrefine", without the underscores of the stored
  // type, and the options are cut down to the three values shown.
  model::SubTask pipeline{.id = "s", .group_id = "g", .task_type = model::SubTaskType::transcribe_with_refine};
  pipeline.options =
      model::TranscribeWithRefineOptions{.glossary_mode = "off", .enable_speakers = true, .refinement_mode = "text"};
  EXPECT_EQ(
      json::write_text(subtask_started_payload(pipeline)),
      R"({"group_id":"g","subtask_id":"s","task_type":"transcribewithrefine",)"
      R"("transcribe_with_refine_options":{"enable_speakers":true,"glossary_mode":"off","refinement_mode":"text"}})");

  struct OutputCase {
    model::SubTaskType type;
    std::string primary;
    std::string record;
  };
  // For a translation the JSON path is derived from the subtitle path by replacing every ".srt",
  // not just the last: "/out/clip.srt.en.srt" becomes "/out/clip.verbose.json.en.verbose.json". A
  // burn-in stores its primary path as the output video.
  for (const OutputCase& c :
       {OutputCase{model::SubTaskType::translate, "/out/clip.srt.en.srt",
                   R"({"type":"transcription","verbose_json_path":"/out/clip.verbose.json.en.verbose.json",)"
                   R"("srt_path":"/out/clip.srt.en.srt"})"},
        OutputCase{model::SubTaskType::burn_in, "/out/v.burned.mp4",
                   R"({"type":"subtitle_burn","output_video_path":"/out/v.burned.mp4","video_path":"",)"
                   R"("subtitle_path":""})"}}) {
    const model::SubTask subtask{.id = "s", .group_id = "g", .task_type = c.type};
    EXPECT_EQ(json::write_text(completed_output(subtask, c.primary, "", "")), c.record) << c.primary;
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
