// The loudness-normalised conversion in pieces on all cores against the one pass it
// replaces: same length, every beep where it was, the same loudness window by window.
#include "commands/transcription_core/segmented_normalization.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>

#include <fmt/format.h>

#include "commands/transcription_core/audio_preparation.hpp"
#include "commands/transcription_core/loudness_history.hpp"
#include "media_fixtures.hpp"
#include "runtime/process.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;

constexpr double kLength = 150.0;
constexpr double kBeepEvery = 1.5;
constexpr double kBeepLength = 0.3;
constexpr int kRate = 16000;

// What each channel of the fixture carries besides the beeps of the left one.
enum class RightChannel {
  same,            // the same beeps: a centred voice
  same_with_hiss,  // the same beeps, with hiss of its own in each channel
  other_tone,      // beeps of another pitch and level: wide stereo
};

// Beeps at three levels: loud, then so quiet that a conversion which forgot the loud
// start would lift them by tens of LU, then in between. Struck beeps start at their peak
// and die away, so a loud target drives the filter's peak limiter.
fs::path make_levelled_beeps(const fs::path& file, RightChannel right = RightChannel::same, bool struck = false) {
  const std::string beeps =
      fmt::format("if(lt(mod(t,{0}),{1}),if(lt(t,50),0.5,if(lt(t,100),0.01,0.2))*sin(2*PI*{{0}}*t){2},0)", kBeepEvery,
                  kBeepLength, struck ? fmt::format("*exp(-20*mod(t,{}))", kBeepEvery) : "");
  const std::string left = fmt::format(fmt::runtime(beeps), 1000);
  std::string channels;
  switch (right) {
    case RightChannel::same:
      channels = left;
      break;
    case RightChannel::same_with_hiss:
      // About 60 dB below the loud beeps, far under the gate.
      channels = fmt::format("{0}+0.001*(2*random(0)-1)|{0}+0.001*(2*random(1)-1)", left);
      break;
    case RightChannel::other_tone:
      channels = fmt::format("{}|0.7*{}", left, fmt::format(fmt::runtime(beeps), 700));
      break;
  }
  testing::make_media({"-f", "lavfi", "-i", fmt::format("aevalsrc='{}':s=48000:d={}", channels, kLength), "-ac", "2",
                       "-c:a", "aac", "-b:a", "96k", file.string()});
  return file;
}

std::vector<float> decoded_samples(const fs::path& audio) {
  auto ffmpeg = utils::get_ffmpeg_path();
  auto run = runtime::run_process(runtime::ProcessCommand{
      *ffmpeg,
      {"-nostdin", "-v", "error", "-i", audio.string(), "-f", "f32le", "-ac", "1", "-ar", "16000", "-"},
      std::nullopt});
  if (!run || !run->succeeded()) return {};
  std::vector<float> samples(run->stdout_text.size() / sizeof(float));
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * sizeof(float));
  return samples;
}

// The first sample of each beep: where the signal first reaches a quarter of the beep's
// own peak, searched around where the beep was made.
std::vector<long> beep_onsets(const std::vector<float>& samples, double delay) {
  std::vector<long> onsets;
  for (double t = delay; t + kBeepLength < kLength + delay; t += kBeepEvery) {
    const long from = std::max(0L, std::lround((t - 0.1) * kRate));
    const long to = std::min(static_cast<long>(samples.size()), std::lround((t + kBeepLength) * kRate));
    float peak = 0.0F;
    for (long i = from; i < to; ++i) peak = std::max(peak, std::abs(samples[i]));
    long onset = -1;
    for (long i = from; i < to && onset < 0; ++i) onset = std::abs(samples[i]) >= peak / 4 ? i : -1;
    onsets.push_back(onset);
  }
  return onsets;
}

// The loudness of each 10 s window from the momentary blocks, without the relative gate.
std::vector<double> window_loudness(const fs::path& audio) {
  auto readings = measure_momentary_loudness(audio, {});
  if (!readings) return {};
  const std::vector<double>* blocks = &readings->heard;
  std::vector<double> windows;
  for (std::size_t from = 0; from < blocks->size(); from += 100) {
    double energy = 0.0;
    int counted = 0;
    for (std::size_t j = from; j < std::min(from + 100, blocks->size()); ++j) {
      if ((*blocks)[j] <= -70.0) continue;
      energy += std::pow(10.0, ((*blocks)[j] + 0.691) / 10.0);
      ++counted;
    }
    windows.push_back(counted == 0 ? -200.0 : -0.691 + 10.0 * std::log10(energy / counted));
  }
  return windows;
}

LoudnessSegmentLimits one_pass() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 1e9;
  return limits;
}

// Pieces of 30 s that hear 10 s before and after themselves, so that every join and the
// history rule are exercised on a short recording.
LoudnessSegmentLimits small_pieces() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 30.0;
  limits.max_segments = 5;
  limits.preroll_secs = 10.0;
  limits.postroll_secs = 10.0;
  return limits;
}

// The input converted into `work` in one pass, then in small pieces; the log holds the
// second conversion alone.
struct BothConversions {
  std::expected<fs::path, std::string> whole;
  std::expected<fs::path, std::string> pieces;
};

BothConversions convert_both_ways(const fs::path& input, const fs::path& work, float target) {
  fs::create_directory(work);
  BothConversions both{normalize_for_transcription(input, work, "whole", target, {}, one_pass()), {}};
  LogCapture::instance().clear();
  both.pieces = normalize_for_transcription(input, work, "pieces", target, {}, small_pieces());
  return both;
}

bool logged(std::string_view text) {
  return std::ranges::any_of(LogCapture::instance().lines("vexorant_lib::commands::transcription_core"),
                             [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

struct EquivalenceCase {
  const char* name;
  bool delayed_mp4;
  RightChannel right;
  // Whether the pieces may normalise the mean of the two channels.
  bool down_mixed;
  bool struck = false;
  float target = -23.0F;
};

class SegmentedNormalizationTest : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(SegmentedNormalizationTest, PiecesComeOutAsTheOnePass) {
  test_support::TempDir dir;
  fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a", GetParam().right, GetParam().struck);
  const double delay = GetParam().delayed_mp4 ? 2.0 : 0.0;
  if (GetParam().delayed_mp4)
    input = testing::make_video_with_sound(input, dir.path() / "clip.mp4", kLength + 2.0, 2.0, "96k");
  const fs::path work = dir.path() / "work";
  const auto [whole, pieces] = convert_both_ways(input, work, GetParam().target);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  // Made in pieces, not in the one pass they fall back to.
  EXPECT_TRUE(logged("Piece 4 hears"));
  EXPECT_FALSE(logged("one pass"));
  EXPECT_EQ(logged("normalizing the mean"), GetParam().down_mixed);
  // Only the two outputs are left: the pieces are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);

  const std::vector<float> a = decoded_samples(*whole);
  const std::vector<float> b = decoded_samples(*pieces);
  ASSERT_FALSE(a.empty());
  // One MP3 frame at 16 kHz is 576 samples.
  EXPECT_LE(std::abs(static_cast<long>(a.size()) - static_cast<long>(b.size())), 576) << a.size() << " " << b.size();

  const std::vector<long> onsets_a = beep_onsets(a, delay);
  const std::vector<long> onsets_b = beep_onsets(b, delay);
  ASSERT_EQ(onsets_a.size(), onsets_b.size());
  for (std::size_t i = 0; i < onsets_a.size(); ++i) {
    EXPECT_GE(onsets_a[i], 0) << "beep " << i;
    // Two cycles of the 1 kHz tone, far inside one frame.
    EXPECT_LE(std::abs(onsets_a[i] - onsets_b[i]), 32) << "beep " << i;
  }

  const std::vector<double> loud_a = window_loudness(*whole);
  const std::vector<double> loud_b = window_loudness(*pieces);
  ASSERT_EQ(loud_a.size(), loud_b.size());
  for (std::size_t w = 0; w < loud_a.size(); ++w) EXPECT_NEAR(loud_a[w], loud_b[w], 1.0) << "window " << w;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SegmentedNormalizationTest,
    ::testing::Values(EquivalenceCase{"StereoAac", false, RightChannel::same, true},
                      EquivalenceCase{"Mp4WithDelayedAudio", true, RightChannel::same, true},
                      EquivalenceCase{"HissInEachChannel", false, RightChannel::same_with_hiss, true},
                      EquivalenceCase{"WideStereo", false, RightChannel::other_tone, false},
                      // Peaks the limiter holds down in the one pass.
                      EquivalenceCase{"StruckBeepsAtALoudTarget", false, RightChannel::same, true, true, -14.0F}),
    test_support::CaseName{});

// A container that runs far longer than its sound: the stretches past the sound's end
// cannot be measured, so no piece can be shown to match and the one pass is made.
TEST(SegmentedNormalization, AStretchWithoutSoundFallsBackToTheOnePass) {
  test_support::TempDir dir;
  const fs::path sound = testing::make_tone(dir.path() / "tone.wav", 40.0, 48000);
  const fs::path input = testing::make_video_with_sound(sound, dir.path() / "long.mp4", kLength, 0.0, "96k");
  const fs::path work = dir.path() / "work";
  const auto [whole, fallback] = convert_both_ways(input, work, -23.0F);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_TRUE(logged("Loudness analysis ended early; normalizing in one pass"));
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
  const std::vector<float> a = decoded_samples(*whole);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, decoded_samples(*fallback));
}

// The encoder cannot open its output: the conversion fails as a failed run, and the
// pieces made or being made are gone.
TEST(SegmentedNormalization, AnEncoderThatFailsEndsTheConversionAndLeavesNoPiece) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const SegmentedNormalization job{input,         dir.path() / "missing" / "out.mp3", work, "failing", "-23", kLength,
                                   small_pieces()};
  EXPECT_EQ(normalize_in_segments(job, {}).error(), "Audio normalization failed");
  EXPECT_TRUE(fs::is_empty(work));
}

TEST(SegmentedNormalization, AStopRequestEndsItAsCancelledAndLeavesNothing) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(normalize_for_transcription(input, work, "stopped", -23.0F, stop.get_token(), small_pieces()).error(),
            "Cancelled");
  EXPECT_TRUE(fs::is_empty(work));
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
