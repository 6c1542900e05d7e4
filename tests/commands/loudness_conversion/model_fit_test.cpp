// The model is used only on an ffmpeg it was shown to fit: on the shipped one the probes
// the model makes are the one pass's own samples, and on another build the conversion
// gives that build's own one pass, by the model where it fits, else by the one pass.
#include "commands/loudness_conversion/model_fit.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "commands/loudness_conversion/road_driver.hpp"
#include "runtime/process.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {
namespace {

namespace fs = std::filesystem;

std::vector<float> decoded_samples(const fs::path& ffmpeg, const fs::path& audio) {
  auto run = runtime::run_process(runtime::ProcessCommand{
      ffmpeg, {"-nostdin", "-v", "error", "-i", audio.string(), "-f", "f32le", "-"}, std::nullopt});
  if (!run || !run->succeeded()) return {};
  std::vector<float> samples(run->stdout_text.size() / sizeof(float));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(float));
  return samples;
}

TEST(ModelFit, TheShippedFfmpegsProbesComeOutAsItsOnePass) {
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  test_support::TempDir dir;
  const auto probes = probe_model_fit(*ffmpeg, dir.path(), {});
  ASSERT_TRUE(probes.has_value()) << probes.error();
  ASSERT_EQ(probes->size(), 7U);
  for (const ModelProbe& probe : *probes) {
    SCOPED_TRACE(probe.name);
    if (probe.modelled) {
      EXPECT_TRUE(probe.same);
    }
  }
  // The model follows the plain cases on the ffmpeg it was made for.
  EXPECT_TRUE(probes->front().modelled);
  // The probes leave nothing behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(model_fits(*ffmpeg, {}));
}

// The verdict looks at every probe: one that fits tells nothing of the next, so a later
// probe the model made differently refuses the model however many fit before it.
TEST(ModelFit, TheVerdictNeedsEveryModelledProbeToFitAndOneAtLeast) {
  const ModelProbe fits{"fits", true, true};
  const ModelProbe differs{"differs", true, false};
  const ModelProbe declined{"declined", false, false};
  const struct {
    const char* what;
    std::vector<ModelProbe> probes;
    bool verdict;
  } cases[] = {
      {"every probe fits", {fits, fits, fits}, true},
      {"the first fits, a later one differs", {fits, differs}, false},
      {"the first fits, the last differs", {fits, fits, declined, fits, differs}, false},
      {"the first differs", {differs, fits}, false},
      {"declined probes beside fitting ones", {declined, fits, declined}, true},
      {"every probe declined", {declined, declined}, false},
      {"no probes", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(model_fit_verdict(c.probes).fits, c.verdict) << c.what;
}

// Other ffmpeg builds than the shipped one, where they are at hand (another may be named
// by VEXORANT_OTHER_FFMPEG).
struct OtherFfmpeg {
  const char* name;
  const char* path;
  TEST_CASE_PRINTS_NAME(OtherFfmpeg)
};

class OtherFfmpegTest : public ::testing::TestWithParam<OtherFfmpeg> {};

TEST_P(OtherFfmpegTest, GivesItsOwnOnePass) {
  const char* given = std::getenv("VEXORANT_OTHER_FFMPEG");
  const fs::path ffmpeg = GetParam().path != nullptr ? GetParam().path : (given != nullptr ? given : "");
  if (ffmpeg.empty() || !fs::exists(ffmpeg)) GTEST_SKIP() << "no other ffmpeg at " << ffmpeg;
  test_support::TempDir dir;
  // A minute of two speakers, one on each side, over a quiet bed on both.
  const std::string bed = "0.02*sin(2*PI*90*t)";
  const std::string left = fmt::format("{}+lt(mod(t,6),3)*pow(abs(sin(2*PI*3.7*t)),0.7)*sin(2*PI*120*t)", bed);
  const std::string right = fmt::format("{}+gte(mod(t,6),3)*0.5*pow(abs(sin(2*PI*3.1*t)),0.7)*sin(2*PI*210*t)", bed);
  const fs::path input = dir.path() / "speakers.wav";
  // Made by the shipped ffmpeg: the other build may lack the generators.
  auto shipped = utils::get_ffmpeg_path();
  ASSERT_TRUE(shipped.has_value()) << shipped.error();
  auto made = runtime::run_process(runtime::ProcessCommand{
      *shipped,
      {"-y", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
       fmt::format("aevalsrc='{}|{}':s=48000:d=60:c=stereo", left, right), "-c:a", "pcm_f32le", input.string()},
      std::nullopt});
  ASSERT_TRUE(made && made->succeeded());

  const RecordingFacts facts{60.0, true};
  LoudnessSegmentLimits one_pass;
  one_pass.min_segment_secs = 1e9;
  const LoudnessConversionJob own{input, dir.path() / "own.mp3", "own", -23.0F, one_pass};
  ASSERT_TRUE(drive_conversion(own, ffmpeg, facts, {}).has_value());

  LoudnessSegmentLimits segments;
  segments.min_segment_secs = 15.0;
  segments.max_segments = 4;
  segments.race_one_pass = false;
  const LoudnessConversionJob ours{input, dir.path() / "ours.mp3", "ours", -23.0F, segments};
  const auto converted = drive_conversion(ours, ffmpeg, facts, {});
  ASSERT_TRUE(converted.has_value()) << converted.error();
  EXPECT_TRUE(converted->road == ConversionRoad::model || converted->road == ConversionRoad::one_pass)
      << road_name(converted->road);
  EXPECT_EQ(converted->road == ConversionRoad::model, model_fits(ffmpeg, {}));

  const std::vector<float> own_sound = decoded_samples(ffmpeg, own.output);
  ASSERT_FALSE(own_sound.empty());
  EXPECT_EQ(decoded_samples(ffmpeg, ours.output), own_sound);
}

INSTANTIATE_TEST_SUITE_P(Builds, OtherFfmpegTest,
                         ::testing::Values(OtherFfmpeg{"Ffmpeg71", "/work/shared/tools/ffmpeg-7.1/ffmpeg"},
                                           OtherFfmpeg{"Ffmpeg61", "/work/shared/tools/ffmpeg-6.1/ffmpeg"},
                                           OtherFfmpeg{"Named", nullptr}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
