// Probing real media made by the test with the shipped ffprobe.
#include "media/media_probe.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "json/io.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::media {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::make_media;
using test_support::make_tone;

constexpr std::string_view kTarget = "vexorant_lib::commands::transcription_core";

class MediaProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  std::vector<std::string> log() const { return LogCapture::instance().lines(kTarget); }
  test_support::TempDir dir;
};

TEST_F(MediaProbeTest, DurationAndSampleRateOfATone) {
  const fs::path tone = make_tone(dir.path() / "tone.wav", 1.5, 48000);
  auto info = probe_media_info(tone.string());
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_NEAR(info->duration, 1.5, 0.01);
  EXPECT_EQ(info->sample_rate, 48000u);
  EXPECT_TRUE(log().empty());
}

TEST_F(MediaProbeTest, PreflightCountsAudioStreams) {
  const fs::path two = dir.path() / "two.mkv";
  make_media({"-f", "lavfi", "-i", "sine=frequency=300:duration=1", "-f", "lavfi", "-i",
              "sine=frequency=600:duration=1", "-map", "0", "-map", "1", two.string()});
  EXPECT_EQ(probe_audio_streams(two.string()), 2u);
  EXPECT_EQ(log(), std::vector<std::string>{"INFO [Sub:Transcribe] ffprobe audio_stream_count=2"});
}

TEST_F(MediaProbeTest, PreflightStopsAVideoWithoutSound) {
  const fs::path silent_video = dir.path() / "picture.mkv";
  make_media({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1", silent_video.string()});
  EXPECT_EQ(probe_audio_streams(silent_video.string()).error(),
            "MEDIA_AUDIO_STREAM_MISSING: input media has no audio stream");
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "INFO [Sub:Transcribe] ffprobe audio_stream_count=0",
                       "WARN [Sub:Transcribe] Audio preflight failed error_code=MEDIA_AUDIO_STREAM_MISSING"}));
}

TEST_F(MediaProbeTest, AFileThatIsNoMediaFails) {
  const fs::path text = dir.path() / "notes.mp3";
  std::ofstream(text) << "not audio at all";
  EXPECT_EQ(probe_media_info(text.string()).error(), "FFprobe execution failed");
  EXPECT_EQ(probe_audio_streams(text.string()).error(), "ffprobe audio stream probe failed");
  std::vector<std::string> lines;
  for (const std::string& line : LogCapture::instance().lines("vexorant_lib::utils")) {
    if (!line.starts_with("INFO [System:Binary] Found")) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      lines[0].starts_with("WARN [System:Binary] ffprobe audio stream probe failed exit_code=Some(1) "
                           "stderr_summary="))
      << lines[0];
}

// Names that ffmpeg would otherwise read as an option or a protocol are read as files.
TEST_F(MediaProbeTest, OddFileNamesAreStillLocalFiles) {
  for (const std::string name : {"-i.wav", "http:clip.wav", "concat:a.wav"}) {
    fs::create_directories(dir.path() / "odd");
    const fs::path tone = make_tone(dir.path() / "odd" / "plain.wav", 0.5, 16000);
    fs::rename(tone, dir.path() / "odd" / name);
    const fs::path current = fs::current_path();
    fs::current_path(dir.path() / "odd");  // relative, as the page might send it
    auto count = probe_audio_streams(name);
    fs::current_path(current);
    EXPECT_EQ(count, 1u) << name << ": " << (count ? "" : count.error());
  }
}

TEST_F(MediaProbeTest, ThePagesProbeNeverFails) {
  const fs::path tone = make_tone(dir.path() / "tone.wav", 2.0, 16000);
  const auto ok = probe_media(tone.string());
  ASSERT_TRUE(ok.success);
  ASSERT_TRUE(ok.data->duration.has_value());
  EXPECT_NEAR(*ok.data->duration, 2.0, 0.01);
  EXPECT_EQ(ok.data->file_size, fs::file_size(tone));

  EXPECT_EQ(json::write_api_response(probe_media((dir.path() / "missing.wav").string())),
            R"({"success":true,"data":{"duration":null,"file_size":null},"error":null})");

  const fs::path text = dir.path() / "notes.txt";
  std::ofstream(text) << "12345";
  EXPECT_EQ(json::write_api_response(probe_media(text.string())),
            R"({"success":true,"data":{"duration":null,"file_size":5},"error":null})");
}

TEST(MediaProbeReading, DurationAndRateTables) {
  struct Case {
    std::string output;
    double info_duration;
    std::optional<double> page_duration;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {R"({"format":{"duration":"12.500000"}})", 12.5, 12.5, 44100},
      {R"({"format":{"duration":"N/A"}})", 0.0, std::nullopt, 44100},
      {R"({"format":{"duration":12.5}})", 0.0, 12.5, 44100},  // a number counts only for the page
      {R"({"format":{}})", 0.0, std::nullopt, 44100},
      {R"({"format":{"duration":"+3"}})", 3.0, 3.0, 44100},
      {R"({"format":{"duration":"3 s"}})", 0.0, std::nullopt, 44100},
      // A negative length is no usable duration for the run; the page's probe shows it as read.
      {R"({"format":{"duration":"-0.020000"}})", 0.0, -0.02, 44100},
      // A text beyond a double's range: no duration for either.
      {R"({"format":{"duration":"10.0e0400"}})", 0.0, std::nullopt, 44100},
      {R"({"streams":[{"codec_type":"video","sample_rate":"8000"},{"codec_type":"audio","sample_rate":"abc"},)"
       R"({"codec_type":"audio","sample_rate":"48000"}]})",
       0.0, std::nullopt, 48000},
      {R"({"streams":[{"codec_type":"audio","sample_rate":"+22050"}]})", 0.0, std::nullopt, 22050},
      {R"({"streams":[{"codec_type":"audio","sample_rate":"4294967296"}]})", 0.0, std::nullopt, 44100},
      {R"({"streams":[{"codec_type":"audio","sample_rate":16000}]})", 0.0, std::nullopt, 44100},
      {R"({"streams":{"codec_type":"audio"}})", 0.0, std::nullopt, 44100},
  };
  for (const Case& c : cases) {
    const auto output = nlohmann::json::parse(c.output);
    const MediaInfo info = read_media_info(output);
    EXPECT_EQ(info.duration, c.info_duration) << c.output;
    EXPECT_EQ(info.sample_rate, c.rate) << c.output;
    EXPECT_EQ(read_probe_duration(output), c.page_duration) << c.output;
  }
}

// When the sound starts on the file's timeline: the first audio stream's own start.
TEST(MediaProbeReading, AudioStartOfTheFirstAudioStream) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {R"({"streams":[{"codec_type":"audio","start_time":"0.000000"}]})", 0.0},
      {R"({"streams":[{"codec_type":"video","start_time":"0.000000"},{"codec_type":"audio","start_time":"4.978000"},)"
       R"({"codec_type":"audio","start_time":"0.000000"}]})",
       4.978},
      {R"({"streams":[{"codec_type":"audio","start_time":"N/A"}]})", std::nullopt},
      {R"({"streams":[{"codec_type":"audio","start_time":0}]})", std::nullopt},
      {R"({"streams":[{"codec_type":"audio"}]})", std::nullopt},
  };
  for (const auto& [output, start] : cases)
    EXPECT_EQ(read_media_info(nlohmann::json::parse(output)).audio_start, start) << output;
}

}  // namespace
}  // namespace vexorant::media
