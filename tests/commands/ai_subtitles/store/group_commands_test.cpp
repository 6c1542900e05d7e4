// Listing, reading and deleting task groups on a real database file: list order, the
// unknown-id and broken-row answers, and what deletion signals, removes and announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/ai_subtitles/store/group_commands.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "commands/subtask_run/cancellation_registry.hpp"
#include "json/api_response.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using testing::TaskStoreTest;

// Calls the list, get and delete commands directly on the fixture's task manager and compares
// their answers, the remaining rows and the recorded events. Rows are planted with the fixture's
// helpers or with raw SQL, some of them deliberately unreadable, so that both success and the
// exact error prefixes can be checked. The deletion test also uses the global cancellation
// registry, which is not part of the database, so it has to take its own entries out again at the
// end.
class GroupCommandsTest : public TaskStoreTest {};

// Keeps the order of the listing, so one comparison checks both which groups are present and how
// they are sorted.
std::vector<std::string> group_ids(const std::vector<model::TaskGroupWithSubtasks>& listed) {
  std::vector<std::string> ids;
  for (const auto& entry : listed) ids.push_back(entry.group.id);
  return ids;
}

TEST_F(GroupCommandsTest, ListIsNewestFirstThenLastInsertedFirstWithEachGroupsSubtasks) {
  auto empty = list_ai_task_groups(manager());
  ASSERT_TRUE(empty.has_value()) << empty.error();
  // With no groups, data is an empty array and not null; comparing the written text also pins the
  // order of the keys.
  EXPECT_EQ(json::write_api_response(*empty), R"({"success":true,"data":[],"error":null})");

  // All three share created_at 1; "g-new" is a second later.
  insert_group("g-a");
  insert_group("g-b");
  insert_group("g-c");
  // Raw SQL is used because this row needs its own created_at of 2.
  exec(
      "INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) "
      "VALUES ('g-new', '/m.mp4', 'media', 'queued', 2, 2)");
  // The two subtasks have created_at 1 and 2 and must come back in that order.
  insert_subtask("s-b1", "g-b", "pending", 1);
  insert_subtask("s-b2", "g-b", "pending", 2, "translate");

  auto listed = list_ai_task_groups(manager());
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_TRUE(listed->success);
  const auto& data = listed->data.value();
  // "g-new" leads with created_at 2; the three groups at 1 follow in reverse order of insertion,
  // c, b, a. That puts "g-b" at index 2, which the subtask checks below rely on.
  EXPECT_EQ(group_ids(data), (std::vector<std::string>{"g-new", "g-c", "g-b", "g-a"}));
  EXPECT_TRUE(data[0].subtasks.empty());
  ASSERT_EQ(data[2].subtasks.size(), 2u);
  EXPECT_EQ(data[2].subtasks[0].id, "s-b1");
  EXPECT_EQ(data[2].subtasks[1].id, "s-b2");
}

TEST_F(GroupCommandsTest, ListFailsWithTheMessageOfTheFirstBrokenRead) {
  insert_group("g-a");
  // A subtask type no record knows makes the group's subtask list unreadable.
  insert_subtask("s-x", "g-a", "pending", 1, "juggle");
  // One unreadable subtask fails the whole listing; the group is neither left out nor returned
  // without its subtasks.
  auto listed = list_ai_task_groups(manager());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().starts_with("Failed to parse subtask: ")) << listed.error();

  // SQLite keeps the text 'soon' in the column, and reading it as a number then fails. The broken
  // subtask is still there, yet the error is now about the groups, because they are read before
  // their subtasks.
  exec("UPDATE ai_task_groups SET created_at = 'soon'");
  listed = list_ai_task_groups(manager());
  ASSERT_FALSE(listed.has_value());
  EXPECT_TRUE(listed.error().starts_with("Failed to list task groups: ")) << listed.error();
}

TEST_F(GroupCommandsTest, GetAnswersTheGroupOrSaysWhyNot) {
  insert_group("g-a");
  insert_subtask("s-1", "g-a", "pending");
  auto got = get_ai_task_group(manager(), "g-a");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(got->data->group.id, "g-a");
  ASSERT_EQ(got->data->subtasks.size(), 1u);
  EXPECT_EQ(got->data->subtasks[0].id, "s-1");

  // Ids are compared exactly.
  for (const char* missing : {"g-b", "G-A", ""}) {
    // The empty id gets no special treatment: it is looked up like the others and gives the same
    // answer.
    SCOPED_TRACE(missing);
    auto unknown = get_ai_task_group(manager(), missing);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(),
              "Task group not found: no rows returned by a query that expected to return at least one row");
  }

  // A row that does not read is a database fault, not a missing group.
  exec("UPDATE ai_task_groups SET created_at = 'soon'");
  auto broken = get_ai_task_group(manager(), "g-a");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Failed to get task group: ")) << broken.error();
}

TEST_F(GroupCommandsTest, DeleteSignalsOnlyTheGroupsRunningSubtasksAndRemovesEverythingHangingOnIt) {
  auto& registry = subtask_run::CancellationRegistry::global();
  // Two entries belong to del-g1 and one to del-g2, so cancelling by group can be told apart from
  // cancelling everything.
  auto first = *registry.register_cancellation("del-s1", "del-g1");
  auto second = *registry.register_cancellation("del-s2", "del-g1");
  auto other = *registry.register_cancellation("del-s3", "del-g2");

  insert_group("del-g1");
  insert_group("del-g2");
  insert_subtask("del-s1", "del-g1", "processing");
  insert_subtask("del-s2", "del-g1", "processing");
  insert_subtask("del-s3", "del-g2", "processing");
  // Both groups use the same term, and below the same speaker id, so only task_group_id separates
  // the rows that go from those that stay.
  exec(
      "INSERT INTO ai_glossary_terms (id, task_group_id, term, translation, created_at) "
      "VALUES ('t1', 'del-g1', 'a', 'b', 1), ('t2', 'del-g2', 'a', 'b', 1)");
  exec(
      "INSERT INTO ai_speaker_profiles (id, task_group_id, speaker_id, created_at) "
      "VALUES ('p1', 'del-g1', 'S1', 1), ('p2', 'del-g2', 'S1', 1)");
  // Drops whatever the setup recorded, so the count of one event below belongs to the deletion
  // alone.
  clear_events();

  auto deleted = delete_ai_task_group(manager(), "del-g1");
  ASSERT_TRUE(deleted.has_value()) << deleted.error();
  EXPECT_EQ(json::write_api_response(*deleted), R"({"success":true,"data":null,"error":null})");
  // The deletion has signalled both executions of its own group, while the one in del-g2 may go
  // on.
  EXPECT_TRUE(first.check());
  EXPECT_TRUE(second.check());
  EXPECT_FALSE(other.check());
  // The entries stay until their executions leave.
  EXPECT_EQ(registry.cancel_group_subtasks("del-g1"), 2u);

  EXPECT_EQ(texts("SELECT id FROM ai_task_groups"), std::vector<std::string>{"del-g2"});
  EXPECT_EQ(texts("SELECT id FROM ai_subtasks"), std::vector<std::string>{"del-s3"});
  EXPECT_EQ(texts("SELECT id FROM ai_glossary_terms"), std::vector<std::string>{"t2"});
  EXPECT_EQ(texts("SELECT id FROM ai_speaker_profiles"), std::vector<std::string>{"p2"});
  const auto sent = events();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "ai-subtitles:group-deleted");
  EXPECT_EQ(sent[0].payload, (nlohmann::json{{"group_id", "del-g1"}}));

  // The registry is global, so entries left here would be seen by later tests in the same process.
  for (const char* id : {"del-s1", "del-s2", "del-s3"}) registry.unregister_cancellation(id);
}

TEST_F(GroupCommandsTest, DeletingAnUnknownIdSucceedsAndAFailedDeleteSendsNothing) {
  // Deleting is idempotent: an id without a row answers success and is announced like a real
  // deletion.
  auto unknown = delete_ai_task_group(manager(), "nobody");
  ASSERT_TRUE(unknown.has_value()) << unknown.error();
  EXPECT_EQ(event_names(), std::vector<std::string>{"ai-subtitles:group-deleted"});

  insert_group("g-keep");
  // From here on the database rejects deletes on this table, so the command fails although the row
  // exists.
  fail_on("no_delete", "BEFORE DELETE ON ai_task_groups");
  // Without this the event of the "nobody" deletion would still be recorded, and the check for no
  // events would fail.
  clear_events();
  auto failed = delete_ai_task_group(manager(), "g-keep");
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to delete task group: ")) << failed.error();
  // The event follows a successful delete only, so listeners do not drop a group that is still
  // stored.
  EXPECT_TRUE(event_names().empty());
  EXPECT_EQ(texts("SELECT id FROM ai_task_groups"), std::vector<std::string>{"g-keep"});
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
