// The scheduler as the page drives it through `vexorant --headless`: a group is created,
// the scheduler started, and the run's end is seen in the events and the stored rows;
// then the group is retried and cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/completed_subtask.hpp"
#include "support/eventually.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/shell_word.hpp"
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
  EXPECT_EQ(
      started["value"],
      (nlohmann::json{{"success", true}, {"data", "Started processing subtasks: " + subtask_id}, {"error", nullptr}}));

  // The run ends on its own thread; the page sees it through the group, whose roll-up
  // is written right after the subtask's row.
  const nlohmann::json group = app.call_until_group_status(group_id, {"failed"});
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "failed") << group.dump();
  EXPECT_EQ(subtask["error"]["message"], "Failed to get input subtitle file path");
  EXPECT_EQ(group["value"]["data"]["group"]["status"], "failed");

  // The failure's own follow-up pass goes first: one that ran after the retry's reset
  // would claim the row again before the retry reads it back. Passes run one after
  // another, so a scheduler call that has answered comes after it.
  ASSERT_TRUE(test_support::wait_until([&app] {
    app.call("list_ai_task_groups");  // reads the events that came meanwhile
    return has_event(app, "ai-subtask:check-next");
  }));
  ASSERT_EQ(app.call("start_ai_scheduler").value("ok", false), true);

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

// A burn-in subtask runs through the scheduler to its stored output: a real render of a
// tiny video made with the program's own ffmpeg.
TEST(SchedulerHeadlessTest, ABurnInSubtaskRendersAndCompletes) {
  test_support::TempDir home;
  // The ffmpeg the build placed beside the program.
  std::filesystem::path ffmpeg;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(VEXORANT_BINARY).parent_path() / "binaries")) {
    if (entry.path().filename().string().starts_with("ffmpeg-")) ffmpeg = entry.path();
  }
  ASSERT_FALSE(ffmpeg.empty());
  const auto video = home.path() / "clip.mp4";
  const auto subtitle = home.path() / "clip.srt";
  const int made = std::system((test_support::shell_word(ffmpeg.string()) +
                                " -y -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=10:duration=1"
                                " -f lavfi -i sine=duration=1 -shortest -c:v libx264 -c:a aac " +
                                test_support::shell_word(video.string()))
                                   .c_str());
  ASSERT_EQ(made, 0);
  std::ofstream(subtitle) << "1\n00:00:00,000 --> 00:00:00,900\nHello\n";

  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json subtask =
      test_support::completed_subtask(app, test_support::burn_in_group_request(video, subtitle));
  ASSERT_FALSE(subtask.is_null());
  const nlohmann::json& output = subtask["output"];
  EXPECT_EQ(output["type"], "subtitle_burn");
  EXPECT_EQ(output["video_path"], video.string());
  EXPECT_EQ(output["subtitle_path"], subtitle.string());
  EXPECT_TRUE(std::filesystem::exists(output["output_video_path"].get<std::string>())) << output.dump();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
