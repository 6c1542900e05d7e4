// The scheduler as the page drives it through `vexorant --headless`: a group is created,
// the scheduler started, and the run's end is seen in the events and the stored rows;
// then the group is retried and cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

bool has_event(const test_support::HeadlessSession& app, std::string_view name) {
  for (const auto& event : app.events()) {
    if (event["event"] == name) return true;
  }
  return false;
}

TEST(SchedulerHeadlessTest, StartRetryAndCancelThroughTheHost) {
  test_support::TempDir home;
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json request = {
      {"source_file", "/media/clip.srt"},
      {"source_type", "subtitle"},
      {"subtasks", {{{"task_type", "refine"}}}},
  };
  const nlohmann::json created = app.call_when_database_ready("create_ai_task_group", {{"req", request}});
  ASSERT_EQ(created.value("ok", false), true) << created.dump();
  const std::string group_id = created["value"]["data"]["group"]["id"];
  const std::string subtask_id = created["value"]["data"]["subtasks"][0]["id"];

  const nlohmann::json started = app.call("start_ai_scheduler");
  ASSERT_EQ(started.value("ok", false), true) << started.dump();
  EXPECT_EQ(started["value"],
            (nlohmann::json{{"success", true}, {"data", "Started processing subtasks: " + subtask_id}, {"error", nullptr}}));

  // The run ends on its own thread; the page sees it through the group.
  nlohmann::json group;
  for (int attempt = 0; attempt < 300; ++attempt) {
    group = app.call("get_ai_task_group", {{"groupId", group_id}});
    // The subtask's row is written first, the group's roll-up right after.
    if (group["value"]["data"]["group"]["status"] == "failed") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "failed") << group.dump();
  EXPECT_EQ(subtask["error"]["message"], "Failed to get input subtitle file path");
  EXPECT_EQ(group["value"]["data"]["group"]["status"], "failed");

  const nlohmann::json retried = app.call("retry_ai_subtask", {{"subtaskId", subtask_id}});
  ASSERT_EQ(retried.value("ok", false), true) << retried.dump();
  EXPECT_EQ(retried["value"]["data"]["id"], subtask_id);
  EXPECT_EQ(retried["value"]["data"]["status"], "pending");

  const nlohmann::json cancelled = app.call("cancel_ai_task_group", {{"groupId", group_id}});
  ASSERT_EQ(cancelled.value("ok", false), true) << cancelled.dump();
  EXPECT_EQ(cancelled["value"], (nlohmann::json{{"success", true}, {"data", nullptr}, {"error", nullptr}}));
  const nlohmann::json unknown = app.call("retry_ai_subtask", {{"subtaskId", "nobody"}});
  EXPECT_EQ(unknown.value("ok", true), false);
  EXPECT_EQ(unknown.value("error", ""), "Subtask not found: no rows returned");
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  EXPECT_TRUE(has_event(app, "ai-subtask:started"));
  EXPECT_TRUE(has_event(app, "ai-subtask:failed"));
  EXPECT_TRUE(has_event(app, "ai-subtask:check-next"));
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
