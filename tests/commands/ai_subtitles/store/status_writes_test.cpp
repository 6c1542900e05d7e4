// Subtask and group status writes: the timestamps each status sets or keeps, the phase,
// the events, and the failures.
#include "commands/ai_subtitles/store/status_writes.hpp"

#include <gtest/gtest.h>

#include <string>

#include "commands/ai_subtitles/store/subtask_list.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
using model::SubTaskStatus;
using model::TaskGroupStatus;

// Writes subtask and group statuses through the store's functions, then reads the columns back as
// text and compares the events that were sent. The fixture's clock moves only when a test advances
// it, so timestamps are compared exactly and not within a tolerance. Events pile up until they are
// cleared, which is why the looped tests clear them just before the write they count. The last two
// tests cover listing a group's subtasks, where a bad row fails the whole list.
class StatusWritesTest : public testing::TaskStoreTest {};

// Both timestamps start at 5; a kept column still holds 5 after the write.
TEST_F(StatusWritesTest, SubtaskStatusSetsOrKeepsEachTimestamp) {
  struct Case {
    SubTaskStatus status;
    bool started_now;
    bool completed_now;
  };
  // Only processing sets started_at, and only completed, failed and skipped set completed_at.
  // Cancelled sets neither, so a cancelled subtask has no end time of its own.
  const Case cases[] = {
      {SubTaskStatus::pending, false, false},  {SubTaskStatus::processing, true, false},
      {SubTaskStatus::completed, false, true}, {SubTaskStatus::failed, false, true},
      {SubTaskStatus::skipped, false, true},   {SubTaskStatus::cancelled, false, false},
  };
  insert_group("g");
  for (const Case& c : cases) {
    const std::string name(json::enum_name(c.status));
    SCOPED_TRACE(name);
    // A new row for each case puts the phase back to "old" and both times back to 5; otherwise a
    // time set by one case would be taken for a kept value in the next. It also leaves a single
    // row, so the queries below need no WHERE.
    exec("DELETE FROM ai_subtasks");
    exec(
        "INSERT INTO ai_subtasks (id, group_id, task_type, status, phase, created_at, started_at, completed_at) "
        "VALUES ('s', 'g', 'refine', 'pending', 'old', 1, 5, 5)");
    // Moving the clock gives each case its own current time, so a value left from an earlier
    // moment cannot match.
    advance(10s);
    clear_events();
    ASSERT_TRUE(update_subtask_status(manager(), "s", c.status, "saving").has_value());
    const std::string now_text = std::to_string(now());
    EXPECT_EQ(text("SELECT status FROM ai_subtasks"), name);
    EXPECT_EQ(text("SELECT phase FROM ai_subtasks"), "saving");
    EXPECT_EQ(text("SELECT started_at FROM ai_subtasks"), c.started_now ? now_text : "5");
    EXPECT_EQ(text("SELECT completed_at FROM ai_subtasks"), c.completed_now ? now_text : "5");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "ai-subtitles:subtask-updated");
    EXPECT_EQ(sent[0].payload, (nlohmann::json{{"subtask_id", "s"}, {"status", name}, {"phase", "saving"}}));
  }
}

TEST_F(StatusWritesTest, SubtaskWithoutPhaseClearsItAndAFreshSubtaskKeepsNullTimes) {
  insert_group("g");
  exec(
      "INSERT INTO ai_subtasks (id, group_id, task_type, status, phase, created_at) "
      "VALUES ('s', 'g', 'refine', 'processing', 'refining', 1)");
  // Passing no phase is a write of NULL, not a request to leave "refining" in place. The event
  // still carries the "phase" key, with a JSON null as its value.
  ASSERT_TRUE(update_subtask_status(manager(), "s", SubTaskStatus::cancelled, std::nullopt).has_value());
  EXPECT_EQ(text("SELECT phase FROM ai_subtasks"), "NULL");
  EXPECT_EQ(text("SELECT completed_at FROM ai_subtasks"), "NULL");
  EXPECT_EQ(text("SELECT started_at FROM ai_subtasks"), "NULL");
  EXPECT_EQ(events().at(0).payload, (nlohmann::json{{"subtask_id", "s"}, {"status", "cancelled"}, {"phase", nullptr}}));
}

// updated_at always moves; completed_at, starting at 5, moves only for the ending statuses.
TEST_F(StatusWritesTest, GroupStatusSetsOrKeepsCompletedAt) {
  struct Case {
    TaskGroupStatus status;
    bool completed_now;
  };
  // Partial counts as an ending next to completed and failed, while cancelled does not and leaves
  // completed_at alone.
  const Case cases[] = {
      {TaskGroupStatus::queued, false}, {TaskGroupStatus::processing, false}, {TaskGroupStatus::completed, true},
      {TaskGroupStatus::partial, true}, {TaskGroupStatus::failed, true},      {TaskGroupStatus::cancelled, false},
  };
  for (const Case& c : cases) {
    const std::string name(json::enum_name(c.status));
    SCOPED_TRACE(name);
    // The row is made anew so that completed_at is 5 again before each write.
    exec("DELETE FROM ai_task_groups");
    exec(
        "INSERT INTO ai_task_groups (id, source_file, created_at, updated_at, completed_at) "
        "VALUES ('g', 'f', 1, 1, 5)");
    advance(10s);
    clear_events();
    ASSERT_TRUE(update_group_status(manager(), "g", c.status).has_value());
    const std::string now_text = std::to_string(now());
    EXPECT_EQ(text("SELECT status FROM ai_task_groups"), name);
    EXPECT_EQ(text("SELECT updated_at FROM ai_task_groups"), now_text);
    EXPECT_EQ(text("SELECT completed_at FROM ai_task_groups"), c.completed_now ? now_text : "5");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "ai-subtitles:group-updated");
    EXPECT_EQ(sent[0].payload, (nlohmann::json{{"group_id", "g"}, {"status", name}}));
  }
}

// A group that ends as partial at time T and is processing again at T+30 has completed_at T and
// updated_at T+30. A set completed_at therefore does not prove that a group has ended; the status
// has to be read for that.
TEST_F(StatusWritesTest, PartialThenProcessingKeepsTheCompletionTime) {
  insert_group("g");
  ASSERT_TRUE(update_group_status(manager(), "g", TaskGroupStatus::partial).has_value());
  // Taken before the clock moves, so it holds the time of the partial write.
  const std::string completed = std::to_string(now());
  advance(30s);
  ASSERT_TRUE(update_group_status(manager(), "g", TaskGroupStatus::processing).has_value());
  EXPECT_EQ(text("SELECT completed_at FROM ai_task_groups"), completed);
  EXPECT_EQ(text("SELECT updated_at FROM ai_task_groups"), std::to_string(now()));
}

TEST_F(StatusWritesTest, AnIdThatNamesNoRowSucceedsAndStillSendsItsEvent) {
  // An UPDATE that matches no row is not an error to SQLite, so the result does not tell the
  // caller that the id is gone, and listeners may hear of ids that have no row.
  ASSERT_TRUE(update_subtask_status(manager(), "nobody", SubTaskStatus::completed, std::nullopt).has_value());
  ASSERT_TRUE(update_group_status(manager(), "nobody", TaskGroupStatus::failed).has_value());
  EXPECT_EQ(event_names(), (std::vector<std::string>{"ai-subtitles:subtask-updated", "ai-subtitles:group-updated"}));
  // Without an application handle nothing is sent.
  ASSERT_TRUE(update_group_status(silent_manager(), "nobody", TaskGroupStatus::failed).has_value());
  // Still the two events from above, so the silent manager's write added none.
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(StatusWritesTest, AFailedWriteLeavesTheRowAndSendsNothing) {
  insert_group("g");
  insert_subtask("s", "g", "pending");
  // The faults are set after the rows are inserted and strike on UPDATE, so they hit only the
  // status writes under test.
  fail_on("no_subtask_update", "BEFORE UPDATE ON ai_subtasks");
  fail_on("no_group_update", "BEFORE UPDATE ON ai_task_groups");

  auto subtask = update_subtask_status(manager(), "s", SubTaskStatus::processing, "starting");
  ASSERT_FALSE(subtask.has_value());
  EXPECT_EQ(subtask.error().code, "DB_ERROR");
  // A search from position 0 that must return 0 is a prefix check. Whatever the database adds
  // after the injected text is left open.
  EXPECT_EQ(subtask.error().message.rfind("Failed to update subtask status: injected failure", 0), 0u)
      << subtask.error().message;
  EXPECT_FALSE(subtask.error().details.has_value());

  auto group = update_group_status(manager(), "g", TaskGroupStatus::processing);
  ASSERT_FALSE(group.has_value());
  EXPECT_EQ(group.error().code, "DB_ERROR");
  EXPECT_EQ(group.error().message.rfind("Failed to update task group status: injected failure", 0), 0u)
      << group.error().message;

  // One query checks both columns. IFNULL is needed because joining a NULL with || would make the
  // whole text NULL.
  EXPECT_EQ(text("SELECT status || '/' || IFNULL(started_at, 'NULL') FROM ai_subtasks"), "pending/NULL");
  EXPECT_EQ(text("SELECT status FROM ai_task_groups"), "queued");
  EXPECT_TRUE(events().empty());
}

TEST_F(StatusWritesTest, ListingGivesTheGroupsSubtasksOldestFirst) {
  insert_group("g");
  insert_group("other");
  // The rows go in out of order, at 30, 10 and 20, so insertion order cannot pass for sorting by
  // created_at. "foreign", at 5, is older than all of them and would come first if the group
  // filter were lost.
  insert_subtask("late", "g", "pending", 30);
  insert_subtask("early", "g", "completed", 10, "translate");
  insert_subtask("foreign", "other", "pending", 5);
  insert_subtask("middle", "g", "odd status", 20);
  auto subtasks = list_group_subtasks(manager(), "g");
  ASSERT_TRUE(subtasks.has_value()) << subtasks.error().message;
  ASSERT_EQ(subtasks->size(), 3u);
  EXPECT_EQ((*subtasks)[0].id, "early");
  EXPECT_EQ((*subtasks)[0].task_type, model::SubTaskType::translate);
  EXPECT_EQ((*subtasks)[1].id, "middle");
  // A status that is not known reads as pending and the row stays in the list. An unknown task
  // type is treated more strictly and fails the listing, as the next test shows.
  EXPECT_EQ((*subtasks)[1].status, SubTaskStatus::pending);
  EXPECT_EQ((*subtasks)[2].id, "late");

  // A group without a row gives an empty list, not an error.
  auto none = list_group_subtasks(manager(), "missing");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(StatusWritesTest, ListingFailsOnAnUnknownTypeOrAnUnreadableRow) {
  insert_group("g");
  insert_subtask("a", "g", "pending", 1);
  // Type names are matched with their case, so the capital T makes this one unknown. Row "a" reads
  // well, yet the caller gets no partial list.
  insert_subtask("b", "g", "pending", 2, "Transcribe");
  auto parse = list_group_subtasks(manager(), "g");
  ASSERT_FALSE(parse.has_value());
  EXPECT_EQ(parse.error().code, "PARSE_ERROR");
  EXPECT_EQ(parse.error().message.rfind("Failed to parse subtask: unknown variant `Transcribe`", 0), 0u)
      << parse.error().message;

  insert_group("h");
  // 1.5 cannot be stored as an integer without loss, so SQLite keeps it as a real and reading the
  // row fails. That is reported as DB_ERROR, apart from the PARSE_ERROR for a value that was read
  // but not understood.
  exec(
      "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at) VALUES ('c', 'h', 'refine', 'pending', "
      "1.5)");
  auto read = list_group_subtasks(manager(), "h");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, "DB_ERROR");
  EXPECT_EQ(read.error().message.rfind("Failed to get subtasks: ", 0), 0u) << read.error().message;
  EXPECT_NE(read.error().message.find("created_at"), std::string::npos);
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
