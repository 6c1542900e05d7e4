// A program killed in the middle of a burn-in render, as a crash would end it, through
// `vexorant --headless`: the ffmpeg render goes with it, nothing is left under the burned
// video's name, and retrying the subtask in the next session writes the video under that
// very name rather than a "(1)" beside a broken file, and removes the hidden partial render
// that the killed program could not.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "burn_test_files.hpp"
#include "support/child_processes.hpp"
#include "support/eventually.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using namespace std::chrono_literals;
using test_support::make_media;
using testing::write_file;

using test_support::child_running;
using test_support::has_ended;
using test_support::wait_until;

// The hidden temporaries in `folder` that a render of `stem` was written under.
std::vector<std::string> render_temporaries(const std::filesystem::path& folder, std::string_view stem) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("." + std::string(stem) + ".") && name.ends_with(".part.mp4")) found.push_back(name);
  }
  return found;
}

TEST(BurnCrashHeadlessTest, AKilledProgramTakesItsRenderAlongAndTheRetryKeepsTheName) {
  test_support::TempDir home;
  const auto media = home.path() / "media";
  std::filesystem::create_directory(media);
  const auto video = media / "clip.mp4";
  // Long enough that the render surely runs when the program is killed (a few seconds),
  // short enough that the retry's full render stays quick.
  make_media({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=20", "-c:v", "libx264", "-preset",
              "ultrafast", video.string()});
  const auto subtitle = write_file(media / "clip.srt", "1\n00:00:00,000 --> 00:00:19,000\nHello\n");
  const auto burned = media / "clip.burned.mp4";
  const nlohmann::json request = test_support::burn_in_group_request(video, subtitle);

  std::string group_id;
  std::string subtask_id;
  {
    // The render the killed program leaves comes to this process, which reads how it ended.
    const test_support::OrphanAdoption adoption;
    test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
    ASSERT_TRUE(app.started());
    group_id = app.start_group(request);
    ASSERT_FALSE(group_id.empty());
    subtask_id = app.call("get_ai_task_group", {{"groupId", group_id}})["value"]["data"]["subtasks"][0]["id"];
    // The render with the software encoder: hardware encoders this ffmpeg lists may be
    // tried first and fail at once on a machine without their device.
    std::optional<pid_t> render;
    wait_until([&] { return (render = child_running(app.pid(), "libx264")).has_value(); });
    ASSERT_TRUE(render.has_value()) << "no render started";
    // Killed once ffmpeg is writing the video under its hidden name.
    wait_until([&] { return !render_temporaries(media, "clip.burned").empty(); });
    std::this_thread::sleep_for(200ms);
    ASSERT_FALSE(has_ended(*render)) << "the render ended before the program was killed";

    app.kill();
    // Killed with the program rather than left to finish the render on its own.
    EXPECT_TRUE(test_support::ended_with_its_program(*render)) << "the render outlived the program";
    EXPECT_FALSE(std::filesystem::exists(burned));
  }
  EXPECT_FALSE(std::filesystem::exists(burned));
  EXPECT_EQ(render_temporaries(media, "clip.burned").size(), 1U) << "the killed render left no partial video";

  test_support::HeadlessSession again(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(again.started());
  const nlohmann::json retried = again.call_when_database_ready("retry_ai_subtask", {{"subtaskId", subtask_id}});
  ASSERT_EQ(retried["value"].value("success", false), true) << retried.dump();
  const nlohmann::json group = again.call_until_group_status(group_id, {"completed", "failed"});
  ASSERT_EQ(again.finish(), 0) << again.stderr_text();
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();
  EXPECT_EQ(subtask["output"]["output_video_path"], burned.string());
  EXPECT_TRUE(std::filesystem::is_regular_file(burned));
  EXPECT_FALSE(std::filesystem::exists(media / "clip.burned(1).mp4"));
  EXPECT_EQ(render_temporaries(media, "clip.burned"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
