// Listing, reading and deleting task groups as the page does, through `vexorant --headless`:
// the list order of groups stored in one second, the unknown-id rejection, and a deletion
// seen in the database and in the event stream.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/init_database.hpp"
#include "support/database_rows.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using test_support::column_texts;

// Seeds a database file under a temporary home, starts the application binary on that home and
// sends it four calls: list, read an unknown id, delete a group, read the deleted group. The
// replies are kept as JSON and checked only after the process has ended with exit code 0, along
// with the events it sent. The database file is then opened again to see what the deletion left
// behind. Seeding and process must agree on the directory "app.vexorant.desktop" under the home
// for the rows to be found.
TEST(GroupCommandsHeadlessTest, ListGetAndDeleteThroughTheHost) {
  test_support::TempDir home;
  const auto data_dir = home.path() / "app.vexorant.desktop";
  {
    // Three groups stored in the same second, inserted in the order a, b, c.
    std::filesystem::create_directories(data_dir);
    // Opening the pool on a fresh directory also provides the tables, since the inserts follow at
    // once. The block ends the life of this pool before the application opens the same file.
    auto pool = database::open_database_pool(data_dir);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    auto done = pool->run([](database::Connection& c) {
      return c.execute(
          "INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) VALUES "
          "('group-a', '/m/a.mp4', 'media', 'queued', 1700000000, 1700000000), "
          "('group-b', '/m/b.mp4', 'media', 'queued', 1700000000, 1700000000), "
          "('group-c', '/m/c.srt', 'subtitle', 'completed', 1700000000, 1700000000)");
    });
    ASSERT_TRUE(done.has_value()) << done.error();
    // Only group-b gets a subtask, so the listing has to show both a filled and an empty subtask
    // array, and the deletion has a child row to take along.
    done = pool->run([](database::Connection& c) {
      return c.execute(
          "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at) VALUES "
          "('sub-b1', 'group-b', 'transcribe', 'pending', 1700000000)");
    });
    ASSERT_TRUE(done.has_value()) << done.error();
  }

  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  // Listing goes first, while all three groups still exist.
  const nlohmann::json listed = app.call_when_database_ready("list_ai_task_groups");
  const nlohmann::json unknown = app.call("get_ai_task_group", {{"groupId", "group-z"}});
  const nlohmann::json deleted = app.call("delete_ai_task_group", {{"groupId", "group-b"}});
  const nlohmann::json after = app.call("get_ai_task_group", {{"groupId", "group-b"}});
  // The process must have ended before its events are evaluated and the file is opened again; a
  // bad exit code prints its stderr.
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  ASSERT_EQ(listed.value("ok", false), true) << listed.dump();
  const nlohmann::json& data = listed["value"]["data"];
  ASSERT_EQ(data.size(), 3u) << listed.dump();
  // created_at is 1700000000 for all three, so time cannot decide; the group inserted last comes
  // first, which turns a, b, c into c, b, a.
  EXPECT_EQ(data[0]["group"]["id"], "group-c");
  EXPECT_EQ(data[1]["group"]["id"], "group-b");
  EXPECT_EQ(data[2]["group"]["id"], "group-a");
  // A group without subtasks carries an empty array, not null.
  EXPECT_EQ(data[0]["subtasks"], nlohmann::json::array());
  ASSERT_EQ(data[1]["subtasks"].size(), 1u);
  EXPECT_EQ(data[1]["subtasks"][0]["id"], "sub-b1");
  EXPECT_EQ(listed["value"]["success"], true);
  EXPECT_EQ(listed["value"]["error"], nullptr);

  // The default is the opposite of the expected value here and in the other "ok" checks, so a
  // reply without "ok" fails the test.
  EXPECT_EQ(unknown.value("ok", true), false) << unknown.dump();
  EXPECT_EQ(unknown.value("error", ""),
            "Task group not found: no rows returned by a query that expected to return at least one row");

  ASSERT_EQ(deleted.value("ok", false), true) << deleted.dump();
  EXPECT_EQ(deleted["value"], (nlohmann::json{{"success", true}, {"data", nullptr}, {"error", nullptr}}));
  // The deletion is already visible to the next call of the same session.
  EXPECT_EQ(after.value("ok", true), false) << after.dump();

  // Other events may be in the stream, so they are filtered by name. The payload key is group_id,
  // although the call's argument is groupId.
  std::vector<nlohmann::json> deletions;
  for (const nlohmann::json& event : app.events()) {
    if (event["event"] == "ai-subtitles:group-deleted") deletions.push_back(event["payload"]);
  }
  const std::vector<nlohmann::json> expected = {{{"group_id", "group-b"}}};
  EXPECT_EQ(deletions, expected);

  // A new pool reads what the ended process really left in the file.
  auto pool = database::open_database_pool(data_dir);
  ASSERT_TRUE(pool.has_value()) << pool.error();
  EXPECT_EQ(column_texts(*pool, "SELECT id FROM ai_task_groups ORDER BY id"),
            (std::vector<std::string>{"group-a", "group-c"}));
  // sub-b1 was the only subtask, so an empty table means it went together with its group.
  EXPECT_TRUE(column_texts(*pool, "SELECT id FROM ai_subtasks").empty());
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
