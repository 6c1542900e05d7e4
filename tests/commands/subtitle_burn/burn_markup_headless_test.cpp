// Burn-in of subtitle files through `vexorant --headless`: what ends up in the picture is
// the words, never the tags nor the timing lines. Each file is burned beside the same
// words written plainly, and the frames at a cue's time are compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "burn_test_files.hpp"
#include "support/file_text.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/subtitle_corner_inputs.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using test_support::make_media;
using testing::write_file;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// The frame at `seconds` as packed RGB bytes.
std::string frame_at(const std::filesystem::path& video, double seconds, const std::filesystem::path& raw) {
  make_media({"-ss", std::to_string(seconds), "-i", video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
              "rgb24", raw.string()});
  return test_support::file_text(raw);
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

// Burns each file into the video through one task group and gives each burned video's
// frame at each of the times, by file name; nothing when the group did not complete.
std::map<std::string, std::vector<std::string>> burned_frames(const std::filesystem::path& home,
                                                              const std::filesystem::path& video,
                                                              const std::map<std::string, std::string>& files,
                                                              const std::vector<double>& seconds) {
  nlohmann::json subtasks = nlohmann::json::array();
  for (const auto& [name, text] : files) {
    const auto subtitle = write_file(home / name, text);
    const auto out_dir = home / ("out-" + name);
    std::filesystem::create_directory(out_dir);
    subtasks.push_back(
        {{"task_type", "burn_in"},
         {"input", {{"type", "subtitle_burn"}, {"video_path", video.string()}, {"subtitle_path", subtitle.string()}}},
         {"options",
          {{"type", "burn_in"},
           {"output_dir", out_dir.string()},
           {"style", {{"font_family", "DejaVu Sans"}, {"font_size", 28}}}}}});
  }

  test_support::HeadlessSession app(VEXORANT_BINARY, home);
  if (!app.started()) return {};
  const nlohmann::json created = app.call_when_database_ready(
      "create_ai_task_group",
      {{"req", {{"source_file", video.string()}, {"source_type", "subtitle_burn"}, {"subtasks", subtasks}}}});
  EXPECT_EQ(created.value("ok", false), true) << created.dump();
  if (!created.value("ok", false)) return {};
  const std::string group_id = created["value"]["data"]["group"]["id"];
  EXPECT_EQ(app.call("start_ai_scheduler").value("ok", false), true);
  const nlohmann::json group = app.call_until_group_status(group_id, {"completed", "partial", "failed"});
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  EXPECT_EQ(group["value"]["data"]["group"]["status"], "completed") << group.dump();
  if (group["value"]["data"]["group"]["status"] != "completed") return {};

  std::map<std::string, std::vector<std::string>> frames;
  for (const nlohmann::json& subtask : group["value"]["data"]["subtasks"]) {
    const std::filesystem::path subtitle = subtask["output"]["subtitle_path"].get<std::string>();
    const std::filesystem::path burned = subtask["output"]["output_video_path"].get<std::string>();
    for (const double at : seconds) {
      frames[subtitle.filename().string()].push_back(
          frame_at(burned, at, home / (subtitle.filename().string() + std::to_string(at) + ".rgb")));
    }
  }
  return frames;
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
  std::map<std::string, std::vector<std::string>> frames = burned_frames(home.path(), video, files, {2.0});
  ASSERT_EQ(frames.size(), files.size());
  const std::string source = frame_at(video, 2.0, home.path() / "source.rgb");

  const double drawn = differing_share(frames["plain.srt"][0], source);
  EXPECT_GT(drawn, 0.01) << "the plain burn shows no text";
  EXPECT_GT(differing_share(frames["literal.srt"][0], frames["plain.srt"][0]), drawn / 4) << "drawn tags go unnoticed";
  for (const char* marked : {"markup.srt", "markup.vtt"}) {
    SCOPED_TRACE(marked);
    EXPECT_LT(differing_share(frames[marked][0], frames["plain.srt"][0]), 0.002);
  }
}

// A caption export that writes cue after cue without blank lines burns each cue in its
// own time and draws no timing line: at every cue's time its frame is the frame of the
// same cues written apart. The control draws the second timing line into the first cue,
// as a reader that took every line up to a blank one as text did.
TEST(BurnMarkupHeadlessTest, CuesWithoutBlankLinesBurnNoTimingLine) {
  test_support::TempDir home;
  const std::filesystem::path video = home.path() / "clip.mp4";
  make_media({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=6", "-f", "lavfi", "-i",
              "sine=frequency=440:duration=6", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
              "aac", "-shortest", video.string()});
  const std::map<std::string, std::string> files = {
      {"export.vtt", std::string(test_support::kCaptionExportWithoutBlankLines)},
      {"apart.vtt",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nso we went down\n\n00:00:02.500 --> 00:00:04.080\nto the river\n\n"
       "00:00:04.080 --> 00:00:05.069\nand it was gone\n"},
      // "&#45;" keeps the arrow from reading as one, so the timing line is drawn as text.
      {"swallowed.vtt",
       "WEBVTT\n\n00:00:01.000 --> 00:00:02.500\nso we went down\n"
       "00:00:02.500 &#45;-> 00:00:04.080 align:start position:0%\nto the river\n"},
  };
  const std::vector<double> cue_times = {2.0, 3.2, 4.5};
  std::map<std::string, std::vector<std::string>> frames = burned_frames(home.path(), video, files, cue_times);
  ASSERT_EQ(frames.size(), files.size());

  const std::string source = frame_at(video, 2.0, home.path() / "source.rgb");
  const double drawn = differing_share(frames["apart.vtt"][0], source);
  EXPECT_GT(drawn, 0.01) << "the cues written apart show no text";
  EXPECT_GT(differing_share(frames["swallowed.vtt"][0], frames["apart.vtt"][0]), drawn / 4)
      << "a drawn timing line goes unnoticed";
  for (std::size_t i = 0; i < cue_times.size(); ++i) {
    SCOPED_TRACE(cue_times[i]);
    EXPECT_LT(differing_share(frames["export.vtt"][i], frames["apart.vtt"][i]), 0.002);
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
