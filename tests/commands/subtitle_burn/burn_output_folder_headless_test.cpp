// A burn-in into an output folder that exists but takes no file, through
// `vexorant --headless`: the render runs and fails as ffmpeg fails to open its output,
// the subtask ends with the render's failure and the log tells ffmpeg's reason, and
// nothing is left behind anywhere.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "burn_test_files.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder that this process cannot write into: a read-only mount for root, whom modes do
// not stop, else a folder without write permission. Undone when it goes.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path folder) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    if (::geteuid() == 0) {
      mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
      ready_ = mounted_;
      reason_ = "Read-only file system";
    } else {
      ready_ = ::chmod(folder_.c_str(), 0555) == 0;
      reason_ = "Permission denied";
    }
  }
  ~UnwritableFolder() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    } else {
      ::chmod(folder_.c_str(), 0755);
    }
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool ready() const { return ready_; }
  // What the system says to a file created in it.
  const std::string& reason() const { return reason_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  bool ready_ = false;
  std::string reason_;
};

TEST(BurnOutputFolderHeadlessTest, AFolderThatTakesNoFileFailsTheRenderWithItsCause) {
  test_support::TempDir home;
  const fs::path media = home.path() / "media";
  const fs::path temp = home.path() / "tmp";
  fs::create_directories(media);
  fs::create_directories(temp);
  const fs::path video = test_support::make_video(media / "clip.mp4", 0.5);
  const fs::path subtitle = testing::write_file(media / "clip.srt", "1\n00:00:00,000 --> 00:00:00,400\nHello\n");
  const fs::path out = home.path() / "out";
  UnwritableFolder folder(out);
  if (!folder.ready()) GTEST_SKIP() << "no folder could be made unwritable here";

  nlohmann::json request = test_support::burn_in_group_request(video, subtitle);
  request["output_dir"] = out.string();
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(), {"TMPDIR=" + temp.string()});
  ASSERT_TRUE(app.started());
  const nlohmann::json group = app.run_group(request, {"completed", "failed", "partial"});
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();

  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "failed") << group.dump();
  EXPECT_EQ(subtask["error"].value("message", ""), "SUBTITLE_BURN_FAILED: subtitle burn-in render failed");
  // The render ran, once with the audio copied and once with AAC, and ffmpeg's reason is
  // in the log of each.
  const std::string& log = app.stderr_text();
  EXPECT_NE(log.find("[Sub:Burn] Audio copy burn failed, retrying AAC audio"), std::string::npos) << log;
  std::size_t causes = 0;
  for (std::size_t at = log.find("[System:Binary] subtitle burn-in render failed"); at != std::string::npos;
       at = log.find("[System:Binary] subtitle burn-in render failed", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(folder.reason()), std::string::npos) << line;
    ++causes;
  }
  EXPECT_GE(causes, 2U) << log;

  EXPECT_EQ(names_in(out), std::vector<std::string>{});
  EXPECT_EQ(names_in(temp), std::vector<std::string>{});
  EXPECT_EQ(names_in(media), (std::vector<std::string>{"clip.mp4", "clip.srt"}));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
