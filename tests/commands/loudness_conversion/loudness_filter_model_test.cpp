// The model of the loudness filter's gain against the filter itself: the same input at
// 192 kHz, and every sample of the filter's output against the input times the model's
// gain.
#include "commands/loudness_conversion/loudness_filter_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/loudness_conversion/filter_rate_audio.hpp"
#include "commands/loudness_conversion/model_passes.hpp"
#include "runtime/process.hpp"
#include "support/case_names.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

constexpr const char* kTimeline = "aresample=async=1:first_pts=0";

template <typename Sample>
std::vector<Sample> ffmpeg_samples(const fs::path& input, const std::string& filters, const char* format) {
  auto ffmpeg = utils::get_ffmpeg_path();
  auto run = runtime::run_process(runtime::ProcessCommand{
      *ffmpeg, {"-nostdin", "-v", "error", "-i", input.string(), "-af", filters, "-f", format, "-"}, std::nullopt});
  if (!run || !run->succeeded()) return {};
  std::vector<Sample> samples(run->stdout_text.size() / sizeof(Sample));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(Sample));
  return samples;
}

// What the filter reads: the recording at its rate, as the conversion's chain makes it.
std::vector<float> filter_input(const fs::path& input) {
  return ffmpeg_samples<float>(input, fmt::format("{},aformat=sample_fmts=flt:sample_rates={}", kTimeline, kFilterRate),
                               "f32le");
}

std::vector<double> filter_output(const fs::path& input, double target) {
  return ffmpeg_samples<double>(input, fmt::format("{},loudnorm=I={}:TP=-1.5:LRA=11", kTimeline, target), "f64le");
}

// The recording read again from memory, for a start below the gate.
class MemorySource : public FilterInputSource {
 public:
  MemorySource(const std::vector<float>& samples, int channels) : samples_(samples), channels_(channels) {}
  std::vector<float> samples(std::int64_t from, std::int64_t count) override {
    reads_ += count;
    const auto begin = static_cast<std::size_t>(from * channels_);
    const auto end = std::min(samples_.size(), static_cast<std::size_t>((from + count) * channels_));
    return {samples_.begin() + static_cast<std::ptrdiff_t>(begin), samples_.begin() + static_cast<std::ptrdiff_t>(end)};
  }
  std::int64_t reads() const { return reads_; }

 private:
  const std::vector<float>& samples_;
  int channels_;
  std::int64_t reads_ = 0;
};

struct ModelCase {
  std::string name;
  // aevalsrc expressions of each channel, '|' between them.
  std::string channels;
  std::string layout;
  double seconds;
  double target;
  bool climbs;
  // How the recording is stored.
  std::string codec = "aac";
  int rate = 48000;
};

class FilterModelTest : public ::testing::TestWithParam<ModelCase> {
 public:
  TEST_CASE_PRINTS_NAME(ModelCase)
};

TEST_P(FilterModelTest, GainsEverySampleAsTheFilterDoes) {
  const ModelCase& param = GetParam();
  test_support::TempDir dir;
  const fs::path input =
      dir.path() / (param.codec == "flac" ? "input.flac" : param.codec == "libmp3lame" ? "input.mp3" : "input.m4a");
  std::vector<std::string> make{
      "-f", "lavfi", "-i",
      fmt::format("aevalsrc='{}':s={}:d={}:c={}", param.channels, param.rate, param.seconds, param.layout), "-c:a",
      param.codec};
  if (param.codec != "flac") make.insert(make.end(), {"-b:a", "128k"});
  make.push_back(input.string());
  test_support::make_media(make);
  const std::vector<float> in = filter_input(input);
  const std::vector<double> out = filter_output(input, param.target);
  ASSERT_FALSE(in.empty());
  ASSERT_EQ(in.size(), out.size());
  const int channels = param.layout == "stereo" ? 2 : param.layout == "mono" ? 1 : 6;
  const auto frames = static_cast<std::int64_t>(in.size()) / channels;

  // Measured in three segments on two workers, as the conversion measures them: the
  // weighting's state goes from one worker to the other and back.
  const std::int64_t third = frames / 3 / kFilterRate * kFilterRate;
  const fs::path ffmpeg = *utils::get_ffmpeg_path();
  // Only the segment from the start tells its first frame, as soon as it is measured.
  std::vector<FilterBlock> opening;
  int opening_channels = 0;
  int told = 0;
  const FirstFrameBlocks tell = [&](std::span<const FilterBlock> blocks, int stream_channels) {
    opening.assign(blocks.begin(), blocks.end());
    opening_channels = stream_channels;
    ++told;
  };
  const std::vector<Segment> segments{{0, third}, {third, 2 * third}, {2 * third, std::nullopt}};
  auto measured = measure_recording(ffmpeg, input, segments, 2, tell, {});
  ASSERT_TRUE(measured) << measured.error();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(opening_channels, channels);
  ASSERT_EQ(opening.size(), static_cast<std::size_t>(kFilterFirstFrame / kFilterBlock));
  EXPECT_TRUE(same_blocks(opening, std::span(measured->blocks).first(opening.size())));
  // What it tells is enough to know whether the filter climbs out of a silent start.
  EXPECT_EQ(filter_opens_below_gate(opening), param.climbs);
  EXPECT_EQ(measured->decode.format.channels, channels);
  ASSERT_EQ(measured->frames, frames);
  const std::vector<FilterBlock>& blocks = measured->blocks;

  MemorySource source(in, channels);
  const FilterGainResult result = follow_filter_gain(blocks, frames, channels, {param.target, 11.0, -1.5}, &source);
  ASSERT_TRUE(result.gain) << result.reason;
  EXPECT_EQ(result.climbs, param.climbs);
  EXPECT_EQ(source.reads() > 0, param.climbs);
  // Every sample exactly: a gain a few parts in 1e15 off turns a sample of the conversion
  // a float's step the other way now and then, and the encoder then makes another MP3.
  std::int64_t differing = 0;
  std::int64_t first = -1;
  double worst = 0.0;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double g = result.gain->at(i);
    for (int c = 0; c < channels; ++c) {
      const auto at = static_cast<std::size_t>(i * channels + c);
      const double error = std::fabs(static_cast<double>(in[at]) * g - out[at]);
      if (error == 0.0) continue;
      ++differing;
      if (first < 0) first = i;
      worst = std::max(worst, error);
    }
  }
  EXPECT_EQ(differing, 0) << "from " << first << " of " << frames << ", by up to " << worst;
}

// Phrases of tone and hiss whose level swings, with pauses; a recording length that ends
// inside a 100 ms frame.
const std::string kSwinging =
    "if(lt(mod(t,2.3),0.4),0,(0.05+0.3*pow(sin(t/4),2))*(sin(2*PI*330*t)+0.3*(2*random(0)-1)))";

// Voiced syllables four times a second over a 150 Hz pitch, with breath; and held chords
// that change every few seconds.
const std::string kSpeech =
    "pow(abs(sin(2*PI*3.7*t)),0.7)*(sin(2*PI*150*t)+0.5*sin(2*PI*450*t)+0.2*sin(2*PI*900*t)+0.3*(2*random(0)-1))";
const std::string kChords =
    "0.2*(sin(2*PI*(196+49*mod(floor(t/4),4))*t)+0.7*sin(2*PI*(247+62*mod(floor(t/3),3))*t))";

INSTANTIATE_TEST_SUITE_P(
    Recordings, FilterModelTest,
    ::testing::Values(
        ModelCase{"SwingingStereo", fmt::format("{0}|0.6*{0}", kSwinging), "stereo", 20.037, -23, false},
        ModelCase{"QuietMonoLouderTarget", "0.02*" + kSwinging, "mono", 15.55, -16, false},
        ModelCase{"SilentStartClimbs", fmt::format("if(lt(t,5),0,0.03*{0})|if(lt(t,5),0,0.03*{0})", kSwinging),
                  "stereo", 30.0, -23, true},
        ModelCase{"SurroundWithCentreVoice",
                  fmt::format("0.01*{0}|0.01*{0}|0.2*{0}|0.01*sin(2*PI*50*t)|0.02*{0}|0.02*{0}", kSwinging), "5.1",
                  12.0, -23, false},
        // Speech whose level swings 35 dB over 40 s, and one over a bed of changing chords
        // in an MP3 at 44.1 kHz.
        ModelCase{"SpeechSwingingTensOfLu", fmt::format("{0}|{0}", "pow(10,(-1+sin(2*PI*t/40))*35/40)*" + kSpeech),
                  "stereo", 45.0, -23, false},
        ModelCase{"SpeechOverATonalBedInMp3", fmt::format("{0}|{0}", kSpeech + "+" + kChords), "stereo", 20.0, -23,
                  false, "libmp3lame", 44100},
        // A hot recording (its peaks near full scale) in FLAC at 96 kHz, and tones under
        // speech in an MP3 at 48 kHz.
        ModelCase{"HotFlacAt96k", fmt::format("{0}|{0}", "0.38*" + kSpeech), "stereo", 20.0, -23, false, "flac", 96000},
        ModelCase{"TonesUnderSpeechInMp3At48k",
                  fmt::format("{0}|{0}", "0.3*" + kSpeech + "+0.05*sin(2*PI*440*t)+0.03*sin(2*PI*1250*t)"), "stereo",
                  20.0, -23, false, "libmp3lame", 48000}));

TEST(FilterModel, DeclinesWhatItCannotFollow) {
  std::vector<FilterBlock> quiet((kFilterFirstFrame * 2) / kFilterBlock, FilterBlock{1e-4 * kFilterBlock, 0.05});
  // Too short: the filter normalises linearly.
  EXPECT_FALSE(follow_filter_gain(quiet, kFilterFirstFrame - 1, 1, {}, nullptr).gain);
  // Peaks that the gain lifts over the limit.
  std::vector<FilterBlock> peaky = quiet;
  peaky[25].peak = 0.9;
  const auto limited = follow_filter_gain(peaky, kFilterFirstFrame * 2, 1, {}, nullptr);
  EXPECT_FALSE(limited.gain);
  EXPECT_NE(limited.reason.find("limiter"), std::string::npos);
  // A silent start that cannot be read again.
  std::vector<FilterBlock> silent_start = quiet;
  for (int b = 0; b < 40; ++b) silent_start[b] = {};
  EXPECT_FALSE(follow_filter_gain(silent_start, kFilterFirstFrame * 2, 1, {}, nullptr).gain);
  // A climb that never ends: every frame of it would be read again.
  class Silence : public FilterInputSource {
   public:
    std::vector<float> samples(std::int64_t, std::int64_t count) override {
      return std::vector<float>(static_cast<std::size_t>(count), 0.0F);
    }
  } silence;
  const std::int64_t long_frames = 200 * kFilterRate;
  std::vector<FilterBlock> long_climb(static_cast<std::size_t>(long_frames / kFilterBlock), quiet.front());
  for (int b = 0; b < 40; ++b) long_climb[b] = {};
  const auto endless = follow_filter_gain(long_climb, long_frames, 1, {}, &silence);
  EXPECT_FALSE(endless.gain);
  EXPECT_NE(endless.reason.find("climb"), std::string::npos) << endless.reason;
  // And one it follows.
  EXPECT_TRUE(follow_filter_gain(quiet, kFilterFirstFrame * 2, 1, {}, nullptr).gain);
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
