// Encoder planning: the CRF choice, the bitrate plan by size, frame rate and codec, each
// family's options, and the test whether ffmpeg's listing names a filter.
#include "commands/subtitle_burn/encoder_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/process.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using model::BurnInOptions;
using model::BurnInQualityMode;
using model::BurnInVideoCodec;

// Checks the choices that become ffmpeg arguments, and the reading of ffmpeg's own listings.
// select_crf settles the quality number and plan_video_bitrate the rates and keyframe interval as
// text; push_encoder_args then appends what the family uses, the CRF for software and the bitrates
// for hardware. ffmpeg_lists_name is tried on a fixed listing and then on that of the installed
// ffmpeg, the one test here that starts a process.
TEST(SelectCrf, ModeDecidesElseQuality) {
  struct Case {
    std::optional<BurnInQualityMode> mode;
    std::optional<std::uint8_t> crf;
    model::BurnInQuality quality;
    std::uint8_t expected;
  };
  // A mode outranks the other fields: balanced gives 23 in spite of crf 30 and quality small. Only
  // custom reads crf, held to 18 through 30, so 17 becomes 18 and 31 becomes 30; without a crf it
  // gives 23, whatever the quality. With no mode the crf is ignored and quality decides, so crf 18
  // with small gives 28.
  const Case cases[] = {
      {BurnInQualityMode::balanced, 30, model::BurnInQuality::small, 23},
      {BurnInQualityMode::quality, std::nullopt, model::BurnInQuality::balanced, 20},
      {BurnInQualityMode::small, std::nullopt, model::BurnInQuality::quality, 28},
      {BurnInQualityMode::custom, 17, model::BurnInQuality::balanced, 18},
      {BurnInQualityMode::custom, 31, model::BurnInQuality::balanced, 30},
      {BurnInQualityMode::custom, 25, model::BurnInQuality::small, 25},
      {BurnInQualityMode::custom, std::nullopt, model::BurnInQuality::small, 23},
      {std::nullopt, 18, model::BurnInQuality::small, 28},
      {std::nullopt, std::nullopt, model::BurnInQuality::quality, 20},
      {std::nullopt, std::nullopt, model::BurnInQuality::balanced, 23},
  };
  for (const Case& c : cases) {
    BurnInOptions options;
    options.quality_mode = c.mode;
    options.crf = c.crf;
    options.quality = c.quality;
    EXPECT_EQ(select_crf(options), c.expected) << static_cast<int>(c.expected);
  }
}

TEST(PlanVideoBitrate, ClassesByPixelsFrameRateAndCodec) {
  struct Case {
    const char* name;
    BurnInVideoCodec codec;
    // The members are frame rate, width and height, and each may be unknown. An empty geometry is
    // planned as 1920x1080 at 30 frames. A missing height counts as 1080, so 3840 wide gives
    // 4147200 pixels and falls in the same class as 2560x1440.
    VideoGeometry video;
    // Target, maximum, buffer size and keyframe interval. The maximum is 1.5 times the target and
    // the buffer twice: 3600k goes with 5400k and 7200k. The interval fits a frame rate rounded to
    // a whole number, then halved without its remainder and kept at 12 or more: 29.97 gives 15, 25
    // gives 12 and 0 gives 12.
    VideoBitratePlan plan;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // H.265 gets 0.65 of the H.264 target, as in 14400k and 9360k. The higher rate of a size class
  // starts above 30 frames, so 30.5 already takes it, but below 1280x720 the target stays at 1200k
  // even at 60. The class goes by pixel count: 1279x720 has 920880, just under the 921600 of
  // 1280x720. HugeRate expects half of the largest 32-bit unsigned number, so the rate must be
  // limited before it is converted.
  const Case cases[] = {
      {"UnknownIsFullHdAt30", BurnInVideoCodec::h264, {}, {"3600k", "5400k", "7200k", "15"}},
      {"UltraHd30", BurnInVideoCodec::h264, {29.97, 3840, 2160}, {"14400k", "21600k", "28800k", "15"}},
      {"UltraHd60", BurnInVideoCodec::h264, {60, 3840, 2160}, {"20000k", "30000k", "40000k", "30"}},
      {"UltraHdHevc30", BurnInVideoCodec::h265, {30, 3840, 2160}, {"9360k", "14040k", "18720k", "15"}},
      {"UltraHdHevc60", BurnInVideoCodec::h265, {60, 3840, 2160}, {"13000k", "19500k", "26000k", "30"}},
      {"QuadHd", BurnInVideoCodec::h264, {30, 2560, 1440}, {"6400k", "9600k", "12800k", "15"}},
      {"QuadHdFast", BurnInVideoCodec::h264, {30.5, 2560, 1440}, {"9600k", "14400k", "19200k", "15"}},
      {"QuadHdHevc", BurnInVideoCodec::h265, {25, 2560, 1440}, {"4160k", "6240k", "8320k", "12"}},
      {"QuadHdHevcFast", BurnInVideoCodec::h265, {50, 2560, 1440}, {"6240k", "9360k", "12480k", "25"}},
      {"FullHdFast", BurnInVideoCodec::h264, {60, 1920, 1080}, {"4800k", "7200k", "9600k", "30"}},
      {"FullHdHevc", BurnInVideoCodec::h265, {24, 1920, 1080}, {"2340k", "3510k", "4680k", "12"}},
      {"FullHdHevcFast", BurnInVideoCodec::h265, {48, 1920, 1080}, {"3120k", "4680k", "6240k", "24"}},
      {"Hd", BurnInVideoCodec::h264, {25, 1280, 720}, {"2000k", "3000k", "4000k", "12"}},
      {"HdFast", BurnInVideoCodec::h264, {60, 1280, 720}, {"2800k", "4200k", "5600k", "30"}},
      {"HdHevc", BurnInVideoCodec::h265, {30, 1280, 720}, {"1300k", "1950k", "2600k", "15"}},
      {"HdHevcFast", BurnInVideoCodec::h265, {60, 1280, 720}, {"1820k", "2730k", "3640k", "30"}},
      {"JustBelowHd", BurnInVideoCodec::h264, {60, 1279, 720}, {"1200k", "1800k", "2400k", "30"}},
      {"SmallHevc", BurnInVideoCodec::h265, {60, 64, 48}, {"780k", "1170k", "1560k", "30"}},
      {"MissingHeightIs1080", BurnInVideoCodec::h264, {30, 3840, std::nullopt}, {"6400k", "9600k", "12800k", "15"}},
      {"ZeroRateCountsAsOne", BurnInVideoCodec::h264, {0, 64, 48}, {"1200k", "1800k", "2400k", "12"}},
      {"NegativeRate", BurnInVideoCodec::h264, {-25, 64, 48}, {"1200k", "1800k", "2400k", "12"}},
      {"NotANumber", BurnInVideoCodec::h264, {nan, 64, 48}, {"1200k", "1800k", "2400k", "12"}},
      {"HugeRate", BurnInVideoCodec::h264, {1e20, 64, 48}, {"1200k", "1800k", "2400k", "2147483647"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plan_video_bitrate(c.codec, c.video), c.plan);
  }
}

TEST(PushEncoderArgs, EachFamilyInItsOrder) {
  // Four different letters show which field lands where: T after -b:v, M after -maxrate, B after
  // -bufsize and G after -g. The values are passed on as text, so they need not be numbers.
  const VideoBitratePlan plan{"T", "M", "B", "G"};
  struct Case {
    BurnEncoderFamily family;
    BurnInVideoCodec codec;
    model::BurnInEncoderPreset preset;
    std::vector<std::string> args;
    const char* encoder;
  };
  using P = model::BurnInEncoderPreset;
  // The preset is translated for each family: medium becomes p5 for NVENC and slow for QSV,
  // veryfast becomes balanced under AMF's -quality, and VideoToolbox gets none. The codec picks
  // the profile, high for H.264 and main for H.265. -level and -refs belong to software H.264
  // alone, and -bf is left out for AMF and for VideoToolbox with H.265.
  const Case cases[] = {
      {BurnEncoderFamily::Software,
       BurnInVideoCodec::h264,
       P::veryfast,
       {"-preset", "veryfast", "-crf", "C", "-profile:v", "high", "-g", "G", "-bf", "2", "-pix_fmt", "yuv420p",
        "-level", "4.1", "-refs", "4"},
       "libx264"},
      {BurnEncoderFamily::Software,
       BurnInVideoCodec::h265,
       P::medium,
       {"-preset", "medium", "-crf", "C", "-profile:v", "main", "-g", "G", "-bf", "2", "-pix_fmt", "yuv420p"},
       "libx265"},
      {BurnEncoderFamily::VideoToolbox,
       BurnInVideoCodec::h264,
       P::medium,
       {"-b:v", "T", "-maxrate", "M", "-bufsize", "B", "-allow_sw", "1", "-profile:v", "high", "-g", "G", "-pix_fmt",
        "yuv420p", "-bf", "2"},
       "h264_videotoolbox"},
      {BurnEncoderFamily::VideoToolbox,
       BurnInVideoCodec::h265,
       P::veryfast,
       {"-b:v", "T", "-maxrate", "M", "-bufsize", "B", "-allow_sw", "1", "-profile:v", "main", "-g", "G", "-pix_fmt",
        "yuv420p"},
       "hevc_videotoolbox"},
      {BurnEncoderFamily::Nvenc,
       BurnInVideoCodec::h264,
       P::medium,
       {"-preset", "p5", "-b:v", "T", "-maxrate", "M", "-bufsize", "B", "-profile:v", "high", "-g", "G", "-bf", "2",
        "-pix_fmt", "yuv420p"},
       "h264_nvenc"},
      {BurnEncoderFamily::Qsv,
       BurnInVideoCodec::h265,
       P::medium,
       {"-b:v", "T", "-maxrate", "M", "-bufsize", "B", "-preset", "slow", "-profile:v", "main", "-g", "G", "-bf", "2",
        "-pix_fmt", "yuv420p"},
       "hevc_qsv"},
      {BurnEncoderFamily::Amf,
       BurnInVideoCodec::h264,
       P::veryfast,
       {"-quality", "balanced", "-b:v", "T", "-maxrate", "M", "-bufsize", "B", "-profile:v", "high", "-g", "G",
        "-pix_fmt", "yuv420p"},
       "h264_amf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoder);
    BurnInOptions options;
    options.video_codec = c.codec;
    options.preset = c.preset;
    // Arguments already present must survive, since push_encoder_args appends to the caller's
    // list.
    std::vector<std::string> args = {"-c:v", "x"};
    push_encoder_args(args, c.family, options, "C", plan);
    std::vector<std::string> expected = {"-c:v", "x"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(args, expected);
    EXPECT_EQ(encoder_name(c.family, c.codec), c.encoder);
  }
}

TEST(FfmpegListsName, SecondColumnOfALineOnly) {
  // The listing mixes CRLF and LF endings, has an empty line and ends without a newline, and a
  // name must be found in spite of that. It has to equal the whole second word, case included:
  // "subtitles" is not found inside overlay_subtitles or in the descriptions, and flags in the
  // first column do not count.
  const char* listing =
      "Filters:\r\n"
      "  T.. = Timeline support\r\n"
      " ... ass               V->V       Render ASS subtitles onto input video using the libass library.\r\n"
      " ... overlay_subtitles V->V       Draws text subtitles\n"
      "\n"
      " TSC scale2ref";
  EXPECT_TRUE(ffmpeg_lists_name(listing, "ass"));
  EXPECT_TRUE(ffmpeg_lists_name(listing, "scale2ref"));
  EXPECT_FALSE(ffmpeg_lists_name(listing, "T.."));
  EXPECT_FALSE(ffmpeg_lists_name(listing, "subtitles"));
  EXPECT_FALSE(ffmpeg_lists_name(listing, "ASS"));
  EXPECT_FALSE(ffmpeg_lists_name(listing, "..."));
  EXPECT_FALSE(ffmpeg_lists_name("", "ass"));
}

TEST(FfmpegListsName, ThisFfmpegListsBothSubtitleFilters) {
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  auto run = runtime::run_process(runtime::ProcessCommand{*ffmpeg, {"-hide_banner", "-filters"}, std::nullopt});
  // has_value comes first, because run may be dereferenced only when the process could be started.
  // The assertion ends the test before the output is read.
  ASSERT_TRUE(run.has_value() && run->succeeded());
  EXPECT_TRUE(ffmpeg_lists_name(run->stdout_text, "subtitles"));
  EXPECT_TRUE(ffmpeg_lists_name(run->stdout_text, "ass"));
  // A filter description can mention libass, as the listing in the test above does, and that must
  // not pass for a filter of that name.
  EXPECT_FALSE(ffmpeg_lists_name(run->stdout_text, "libass"));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
