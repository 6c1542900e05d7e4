// The video probe: ffprobe's JSON read into the few facts burn-in needs, and ffprobe run on
// real files.
#include "commands/subtitle_burn/video_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "burn_test_files.hpp"
#include "support/case_names.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

// Checks how ffprobe's JSON becomes VideoMetadata, first on literal output and then by running the
// probe on real files. Each ParseCase pairs one output with the metadata expected from it, listed
// as duration, frame rate, width, height, has audio, has video. A value that is absent or does not
// read becomes an empty optional and not an error; only the probe of a real file can fail as a
// whole.
struct ParseCase {
  const char* name;
  const char* output;
  VideoMetadata metadata;
  TEST_CASE_PRINTS_NAME(ParseCase, output)
};

class ParseFfprobeVideoInfo : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFfprobeVideoInfo, ReadsWhatIsThere) {
  // The parse throws on malformed JSON, so a typing error in a case fails the test instead of
  // passing as empty metadata.
  EXPECT_EQ(parse_ffprobe_video_info(nlohmann::json::parse(GetParam().output)), GetParam().metadata);
}

// The container's duration wins over the stream's (12.48, not 3), and the stream's is used when
// the first does not read. The real rate is a fallback only for a missing average key: an average
// of "0/0" leaves the rate empty despite "25/1" beside it. A rate without a slash gives none
// either. The first video stream decides alone, so the 7 by 8 of the second is ignored. The
// largest width, 4294967295, is 2^32 - 1; one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFfprobeVideoInfo,
    ::testing::Values(
        ParseCase{"FormatDurationText",
                  R"({"format":{"duration":"12.480000"},"streams":[{"codec_type":"audio"},)"
                  R"({"codec_type":"video","width":1920,"height":1080,"avg_frame_rate":"25/1","duration":"3"}]})",
                  {12.48, 25.0, 1920, 1080, true, true}},
        ParseCase{"StreamDurationWhenFormatsDoesNotRead",
                  R"({"format":{"duration":"N/A"},"streams":[{"codec_type":"video","duration":12.5}]})",
                  {12.5, std::nullopt, std::nullopt, std::nullopt, false, true}},
        ParseCase{"ZeroOverZeroAverageSkipsTheRealRate",
                  R"({"format":{"duration":7},"streams":[{"codec_type":"video","avg_frame_rate":"0/0",)"
                  R"("r_frame_rate":"25/1","duration":"abc"}]})",
                  {7.0, std::nullopt, std::nullopt, std::nullopt, false, true}},
        ParseCase{"RealRateWithoutAverageKey",
                  R"({"streams":[{"codec_type":"video","r_frame_rate":"25/1","duration":"x"}]})",
                  {std::nullopt, 25.0, std::nullopt, std::nullopt, false, true}},
        ParseCase{"AudioOnly",
                  R"({"format":{"duration":"1.0"},"streams":[{"codec_type":"audio","width":5}]})",
                  {1.0, std::nullopt, std::nullopt, std::nullopt, true, false}},
        ParseCase{"SizesMustBeWholeNumbersBelow2To32",
                  R"({"streams":[{"codec_type":"video","width":1920.0,"height":-1,"avg_frame_rate":25},)"
                  R"({"codec_type":"video","width":7,"height":8}]})",
                  {std::nullopt, std::nullopt, std::nullopt, std::nullopt, false, true}},
        ParseCase{"LargestSize",
                  R"({"streams":[{"codec_type":"video","width":4294967295,"height":4294967296,"avg_frame_rate":"1"}]})",
                  {std::nullopt, std::nullopt, 4294967295U, std::nullopt, false, true}},
        ParseCase{"NoStreams", R"({"format":{"duration":"inf"},"streams":{}})", {}},
        ParseCase{"CodecTypeIsCaseSensitive", R"({"streams":[{"codec_type":"Video"},{"codec_type":"AUDIO"}]})", {}}),
    test_support::CaseName{});

TEST(ParseFfprobeVideoInfo, NtscFrameRate) {
  const auto metadata = parse_ffprobe_video_info(
      nlohmann::json::parse(R"({"streams":[{"codec_type":"video","avg_frame_rate":"30000/1001"}]})"));
  ASSERT_TRUE(metadata.frame_rate.has_value());
  // 30000/1001 is about 29.97 and has no exact binary form, so this comparison allows a few units
  // in the last place.
  EXPECT_DOUBLE_EQ(*metadata.frame_rate, 30000.0 / 1001.0);
}

TEST(ProbeVideoMetadata, RealFiles) {
  test_support::TempDir dir;
  // A leading "-" would read as an option without the file: form of the path.
  const auto video = test_support::make_video(dir.path() / "-talk.mp4", 1.0);
  const auto metadata = probe_video_metadata(video.string());
  ASSERT_TRUE(metadata.has_value()) << metadata.error();
  EXPECT_TRUE(metadata->has_video);
  EXPECT_TRUE(metadata->has_audio);
  EXPECT_EQ(metadata->width, 64U);
  EXPECT_EQ(metadata->height, 48U);
  EXPECT_EQ(metadata->frame_rate, 25.0);
  ASSERT_TRUE(metadata->duration.has_value());
  // The length in the file need not be exactly one second: at 25 frames per second a single frame
  // already makes 0.04 s.
  EXPECT_NEAR(*metadata->duration, 1.0, 0.1);

  // The sine source yields sound only, which gives a readable file without a video stream: the
  // probe succeeds and leaves the width empty.
  test_support::make_media({"-f", "lavfi", "-i", "sine=duration=0.5", (dir.path() / "tone.m4a").string()});
  const auto tone = probe_video_metadata((dir.path() / "tone.m4a").string());
  ASSERT_TRUE(tone.has_value());
  EXPECT_FALSE(tone->has_video);
  EXPECT_TRUE(tone->has_audio);
  EXPECT_EQ(tone->width, std::nullopt);

  // A file that is no video and a path without a file have to end in the same error text.
  for (const auto& path : {testing::write_file(dir.path() / "notes.mp4", "not a video"), dir.path() / "missing.mp4"}) {
    EXPECT_EQ(probe_video_metadata(path.string()), std::unexpected(std::string("Failed to read video metadata")));
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
