// Burn-in of subtitle files with markup through `vexorant --headless`: what ends up in the
// picture is the words, never the tags. Each marked-up file is burned beside the same
// words as plain text, and the frames at a cue's time are compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "burn_test_files.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using testing::make_media;
using testing::write_file;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The frame at `seconds` as packed RGB bytes.
std::string frame_at(const std::filesystem::path& video, double seconds, const std::filesystem::path& raw) {
  make_media({"-ss", std::to_string(seconds), "-i", video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
              "rgb24", raw.string()});
  std::ifstream in(raw, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The share of pixels in which some colour channel differs by more than an encoder's noise.
double differing_share(const std::string& a, const std::string& b) {
  EXPECT_EQ(a.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
  EXPECT_EQ(a.size(), b.size());
  if (a.size() != b.size() || a.empty()) return 1.0;
  std::size_t differing = 0;
  for (std::size_t pixel = 0; pixel + 2 < a.size(); pixel += 3) {
    int largest = 0;
    for (std::size_t channel = pixel; channel < pixel + 3; ++channel) {
      largest =
          std::max(largest, std::abs(static_cast<unsigned char>(a[channel]) - static_cast<unsigned char>(b[channel])));
    }
    if (largest > 40) ++differing;
  }
  return static_cast<double>(differing) / static_cast<double>(a.size() / 3);
}

TEST(BurnMarkupHeadlessTest, MarkupIsBurnedAsFormattingNotAsText) {
  test_support::TempDir home;
  const std::filesystem::path video = home.path() / "clip.mp4";
  make_media({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=5", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=5", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
              "aac", "-shortest", video.string()});

  // The tags below change nothing in the look of the default style (white text at the
  // bottom centre), so a correct burn draws exactly the plain file's pixels.
  const std::map<std::string, std::string> files = {
      {"plain.srt", "1\n00:00:01,000 --> 00:00:04,000\nTom & Jerry\n"},
      {"markup.srt",
       "\xEF\xBB\xBF"
       "1\r\n00:00:01,000 --> 00:00:04,000\r\n{\\an2}<font color=\"#FFFFFF\">Tom &amp; Jerry</font>\r\n \r\n"
       "2\r\n00:00:04,500 --> 00:00:04,900\r\nlater\r\n"},
      {"markup.vtt",
       "WEBVTT\n\nNOTE voices and classes\n\n"
       "00:01.000 --> 00:04.000 align:center\n<v Roger><c.name>Tom</c> &amp; <lang en>Jerry</lang></v>\n"},
      // The control: tags drawn as text must be told apart from the plain burn.
      {"literal.srt", "1\n00:00:01,000 --> 00:00:04,000\n&lt;i&gt;Tom &amp; Jerry&lt;/i&gt;\n"},
  };
  nlohmann::json subtasks = nlohmann::json::array();
  for (const auto& [name, text] : files) {
    const auto subtitle = write_file(home.path() / name, text);
    const auto out_dir = home.path() / ("out-" + name);
    std::filesystem::create_directory(out_dir);
    subtasks.push_back(
        {{"task_type", "burn_in"},
         {"input", {{"type", "subtitle_burn"}, {"video_path", video.string()}, {"subtitle_path", subtitle.string()}}},
         {"options",
          {{"type", "burn_in"},
           {"output_dir", out_dir.string()},
           {"style", {{"font_family", "DejaVu Sans"}, {"font_size", 28}}}}}});
  }

  test_support::HeadlessSession app(VEXORANT_BINARY, home.path());
  ASSERT_TRUE(app.started());
  const nlohmann::json created = app.call_when_database_ready(
      "create_ai_task_group",
      {{"req", {{"source_file", video.string()}, {"source_type", "subtitle_burn"}, {"subtasks", subtasks}}}});
  ASSERT_EQ(created.value("ok", false), true) << created.dump();
  const std::string group_id = created["value"]["data"]["group"]["id"];
  ASSERT_EQ(app.call("start_ai_scheduler").value("ok", false), true);
  const nlohmann::json group = app.call_until_group_status(group_id, {"completed", "partial", "failed"});
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  ASSERT_EQ(group["value"]["data"]["group"]["status"], "completed") << group.dump();

  std::map<std::string, std::string> frames;
  for (const nlohmann::json& subtask : group["value"]["data"]["subtasks"]) {
    const std::filesystem::path subtitle = subtask["output"]["subtitle_path"].get<std::string>();
    const std::filesystem::path burned = subtask["output"]["output_video_path"].get<std::string>();
    frames[subtitle.filename().string()] = frame_at(burned, 2.0, home.path() / (subtitle.filename().string() + ".rgb"));
  }
  ASSERT_EQ(frames.size(), files.size());
  const std::string source = frame_at(video, 2.0, home.path() / "source.rgb");

  const double drawn = differing_share(frames["plain.srt"], source);
  EXPECT_GT(drawn, 0.01) << "the plain burn shows no text";
  EXPECT_GT(differing_share(frames["literal.srt"], frames["plain.srt"]), drawn / 4) << "drawn tags go unnoticed";
  for (const char* marked : {"markup.srt", "markup.vtt"}) {
    SCOPED_TRACE(marked);
    EXPECT_LT(differing_share(frames[marked], frames["plain.srt"]), 0.002);
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
