// The loudness-normalised conversion in pieces on all cores against the one pass it
// replaces: same length, every beep where it was, the same loudness window by window. The
// road each conversion took is the one it reports.
#include "commands/loudness_conversion/loudness_conversion.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#include <csignal>

#include <fmt/format.h>

#include "commands/loudness_conversion/loudness_history.hpp"
#include "commands/loudness_conversion/model_fit.hpp"
#include "runtime/process.hpp"
#include "support/case_names.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"
#include "utils/temp_file.hpp"

namespace vexorant::commands::loudness_conversion {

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
  test_support::make_media({"-f", "lavfi", "-i", fmt::format("aevalsrc='{}':s=48000:d={}", channels, kLength), "-ac",
                            "2", "-c:a", "aac", "-b:a", "96k", file.string()});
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
  // Five pieces on a short recording: a pre-roll of a minute is still worth it, and the
  // pieces are then shown to come out as the one pass.
  limits.worthwhile_share = 0.8;
  // The joins stay where the recordings below put their hard cases.
  limits.balance_cuts = false;
  // Every piece runs the filter itself; the road that follows the filter's gain by its
  // model is shown on the same recordings below.
  limits.follow_filter_model = false;
  return limits;
}

// A conversion's output and the road that made it.
struct Converted {
  fs::path path;
  ConversionReport report;
};

// The input converted into `work` under `id`, into a file reserved as the transcription
// reserves it: a failed conversion leaves nothing.
std::expected<Converted, std::string> convert(const fs::path& input, const fs::path& work, std::string_view id,
                                              float target, const LoudnessSegmentLimits& limits,
                                              std::stop_token stop = {}) {
  const fs::path output = work / fmt::format("vexorant_transcribe_{}_converted.mp3", id);
  auto reserved = utils::TempFile::create(output);
  if (!reserved) return std::unexpected(reserved.error());
  auto report = convert_loudness_normalized({input, output, work, std::string(id), target, limits}, std::move(stop));
  if (!report) return std::unexpected(report.error());
  return Converted{reserved->keep(), *report};
}

bool by_one_pass(ConversionRoad road) { return road != ConversionRoad::model && road != ConversionRoad::pieces; }

// The input converted into `work` in one pass, then in small pieces; the log holds the
// second conversion alone.
struct BothConversions {
  std::expected<Converted, std::string> whole;
  std::expected<Converted, std::string> pieces;
};

BothConversions convert_both_ways(const fs::path& input, const fs::path& work, float target) {
  fs::create_directory(work);
  BothConversions both{convert(input, work, "whole", target, one_pass()), {}};
  LogCapture::instance().clear();
  both.pieces = convert(input, work, "pieces", target, small_pieces());
  return both;
}

bool logged(std::string_view text) {
  return std::ranges::any_of(LogCapture::instance().lines("vexorant_lib::commands::transcription_core"),
                             [text](const std::string& line) { return line.find(text) != std::string::npos; });
}

// What the conversion logged, to tell why it took the road it did.
std::string conversion_log() {
  std::string text;
  for (const auto& line : LogCapture::instance().lines("vexorant_lib::commands::transcription_core")) {
    text += line + "\n";
  }
  return text;
}

struct EquivalenceCase {
  const char* name;
  bool delayed_mp4;
  RightChannel right;
  // Whether it is made in pieces, and whether they normalise the mean of the two
  // channels.
  bool in_pieces;
  bool down_mixed;
  bool struck = false;
  float target = -23.0F;
  TEST_CASE_PRINTS_NAME(EquivalenceCase)
};

class SegmentedNormalizationTest : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(SegmentedNormalizationTest, PiecesComeOutAsTheOnePass) {
  test_support::TempDir dir;
  fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a", GetParam().right, GetParam().struck);
  const double delay = GetParam().delayed_mp4 ? 2.0 : 0.0;
  if (GetParam().delayed_mp4)
    input = test_support::make_video_with_sound(input, dir.path() / "clip.mp4", kLength + 2.0, 2.0, "96k");
  const fs::path work = dir.path() / "work";
  const auto [whole, pieces] = convert_both_ways(input, work, GetParam().target);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  // Made in five pieces, or in the one pass they fall back to.
  EXPECT_EQ(whole->report.road, ConversionRoad::too_short);
  const ConversionReport& report = pieces->report;
  EXPECT_EQ(report.road == ConversionRoad::pieces && report.cuts.size() == 4, GetParam().in_pieces)
      << road_name(report.road) << "\n"
      << conversion_log();
  EXPECT_NE(by_one_pass(report.road), GetParam().in_pieces);
  EXPECT_EQ(report.mean_of_channels, GetParam().down_mixed);
  // Only the two outputs are left: the pieces are gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);

  const std::vector<float> a = decoded_samples(whole->path);
  const std::vector<float> b = decoded_samples(pieces->path);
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

  const std::vector<double> loud_a = window_loudness(whole->path);
  const std::vector<double> loud_b = window_loudness(pieces->path);
  ASSERT_EQ(loud_a.size(), loud_b.size());
  for (std::size_t w = 0; w < loud_a.size(); ++w) EXPECT_NEAR(loud_a[w], loud_b[w], 1.0) << "window " << w;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SegmentedNormalizationTest,
    ::testing::Values(EquivalenceCase{"StereoAac", false, RightChannel::same, true, true},
                      EquivalenceCase{"Mp4WithDelayedAudio", true, RightChannel::same, true, true},
                      // The quiet middle keeps the gain the loud start set, so the later
                      // pieces would have to hear nearly all of the recording before
                      // them: the one pass is as fast.
                      EquivalenceCase{"HissInEachChannel", false, RightChannel::same_with_hiss, false, false},
                      EquivalenceCase{"WideStereo", false, RightChannel::other_tone, false, false},
                      // Peaks the limiter holds down in the one pass.
                      EquivalenceCase{"StruckBeepsAtALoudTarget", false, RightChannel::same, true, true, true, -14.0F}),
    test_support::CaseName{});

// Recordings as users make them, against the one pass by what the speech service would
// hear: the same length, every 10 s window within 1.5 LU, no half second 10 dB quieter
// or sounding where the one pass is silent, no level step at a join, the signal aligned
// on both sides of each join. The pieces are the small ones above: on 150 s, joins at 30,
// 60, 90 and 120 s, each with a 10 s planned pre-roll.
constexpr double kJoins[] = {30.0, 60.0, 90.0, 120.0};

// A voice-like sound: harmonics of a low pitch with some breath, in syllables four times
// a second whose strength rises and falls over phrases. `pitch` tells two speakers apart.
std::string voice(int pitch, int noise_seed) {
  return fmt::format(
      "(0.4+0.6*abs(sin(2*PI*0.13*t)))*pow(abs(sin(2*PI*3.7*t)),0.7)*"
      "(sin(2*PI*{0}*t)+0.6*sin(2*PI*{1}*t)+0.4*sin(2*PI*{2}*t)+0.2*sin(2*PI*{3}*t)+0.3*(2*random({4})-1))",
      pitch, 2 * pitch, 3 * pitch, 6 * pitch, noise_seed);
}

// 1 while t lies outside every pause: digital silence of each length in which the
// planned 10 s pre-roll of a join starts, with the sound after it (4 s, or 7 s after a
// short pause) the piece's filter hears before the join.
std::string outside_pauses(std::initializer_list<double> lengths) {
  std::string expr = "1";
  std::size_t k = 0;
  for (double length : lengths) {
    const double join = kJoins[k++];
    const double start = std::min(join - 10.0, join - 4.0 - length);
    expr += fmt::format("*(1-between(t,{},{}))", start, start + length);
  }
  return expr;
}

struct Recording {
  const char* name;
  // One expression per channel, in the layout's order.
  std::vector<std::string> channels;
  const char* layout = "stereo";
  // The integrated loudness it is made at.
  double lufs = -23.0;
  // Samples are clipped at full scale after the level is set.
  bool clipped = false;
  // As short as shows the fault: every second of it is converted twice.
  double seconds = kLength;
  // Whether pieces can be shown to come out as the one pass, or the one pass is made.
  bool in_pieces = true;
  // Whether the filter's gain can be followed by its model (no peak reaches the limiter).
  bool modelled = true;
  TEST_CASE_PRINTS_NAME(Recording)
};

// The recording as an AAC file at its loudness.
fs::path make_recording(const Recording& recording, const fs::path& dir) {
  std::string channels;
  for (const auto& channel : recording.channels) channels += (channels.empty() ? "" : "|") + channel;
  const fs::path raw = dir / "raw.wav";
  test_support::make_media(
      {"-f", "lavfi", "-i",
       fmt::format("aevalsrc='{}':s=16000:d={}:c={}", channels, recording.seconds, recording.layout), "-c:a",
       "pcm_f32le", raw.string()});
  GatedLoudness integrated;
  const LoudnessReadings readings = measure_momentary_loudness(raw, {}).value();
  for (double block : readings.heard) integrated.add(block);
  const double gain = recording.lufs - integrated.integrated().value();
  std::string filter = fmt::format("volume={}dB", gain);
  if (recording.clipped) filter += ",aformat=sample_fmts=s16";
  const fs::path file = dir / "recording.m4a";
  test_support::make_media({"-i", raw.string(), "-af", filter, "-c:a", "aac", "-b:a", "128k", file.string()});
  return file;
}

// The level in dB of each `window` samples.
std::vector<double> window_levels(const std::vector<float>& samples, std::size_t window) {
  std::vector<double> levels;
  for (std::size_t from = 0; from + window <= samples.size(); from += window) {
    double energy = 0.0;
    for (std::size_t i = from; i < from + window; ++i) energy += double{samples[i]} * samples[i];
    levels.push_back(energy > 0.0 ? 10.0 * std::log10(energy / static_cast<double>(window)) : -200.0);
  }
  return levels;
}

// The lag of `b` behind `a` (within 64 samples) that matches them best over `count`
// samples from `from`.
long best_lag(const std::vector<float>& a, const std::vector<float>& b, long from, long count) {
  long best = 0;
  double best_score = -1e300;
  for (long lag = -64; lag <= 64; ++lag) {
    double score = 0.0;
    for (long i = from; i < from + count; ++i) {
      const long j = i + lag;
      if (i >= 0 && j >= 0 && i < static_cast<long>(a.size()) && j < static_cast<long>(b.size()))
        score += double{a[i]} * b[j];
    }
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

constexpr double kSounding = -60.0;  // dBFS over half a second
constexpr double kSilent = -90.0;

void expect_sounds_as_the_one_pass(const std::vector<float>& a, const std::vector<float>& b, double seconds,
                                   std::span<const double> joins) {
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.size(), b.size());

  constexpr std::size_t kHalfSecond = kRate / 2;
  const std::vector<double> half_a = window_levels(a, kHalfSecond);
  const std::vector<double> half_b = window_levels(b, kHalfSecond);
  for (std::size_t w = 0; w < std::min(half_a.size(), half_b.size()); ++w) {
    if (half_a[w] > kSounding) {
      EXPECT_GT(half_b[w], half_a[w] - 10.0) << "half second " << w;
    }
    if (half_a[w] < kSilent) {
      EXPECT_LT(half_b[w], kSounding) << "half second " << w;
    }
  }

  for (double join : joins) {
    if (join >= seconds) break;
    const auto at = static_cast<std::size_t>(join * 2.0);
    // The nearest sounding half seconds before and after the join, within a piece.
    std::optional<std::size_t> before;
    std::optional<std::size_t> after;
    for (std::size_t w = at; w-- > at - 60 && !before;) {
      if (half_a[w] > kSounding) before = w;
    }
    for (std::size_t w = at; w < std::min(at + 60, half_a.size()) && !after; ++w) {
      if (half_a[w] > kSounding) after = w;
    }
    if (!before || !after) continue;
    const double step = (half_b[*after] - half_a[*after]) - (half_b[*before] - half_a[*before]);
    EXPECT_LE(std::abs(step), 1.0) << "join at " << join << " s";
    for (std::size_t w : {*before, *after}) {
      EXPECT_LE(std::abs(best_lag(a, b, static_cast<long>(w * kHalfSecond), kHalfSecond)), 32)
          << "join at " << join << " s, half second " << w;
    }
  }
}

// The pieces' output against the one pass's, by every property above, at the joins the
// conversion reported.
void expect_pieces_sound_as_the_one_pass(const Converted& whole, const Converted& pieces, double seconds) {
  const std::vector<float> a = decoded_samples(whole.path);
  const std::vector<float> b = decoded_samples(pieces.path);
  expect_sounds_as_the_one_pass(a, b, seconds, pieces.report.cuts);
  const std::vector<double> loud_a = window_loudness(whole.path);
  const std::vector<double> loud_b = window_loudness(pieces.path);
  ASSERT_EQ(loud_a.size(), loud_b.size());
  for (std::size_t w = 0; w < loud_a.size(); ++w) EXPECT_NEAR(loud_a[w], loud_b[w], 1.5) << "window " << w;
}

class RecordingEquivalenceTest : public ::testing::TestWithParam<Recording> {};

TEST_P(RecordingEquivalenceTest, SoundsAsTheOnePass) {
  test_support::TempDir dir;
  const fs::path input = make_recording(GetParam(), dir.path());
  const fs::path work = dir.path() / "work";
  const auto [whole, pieces] = convert_both_ways(input, work, -23.0F);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
  EXPECT_EQ(pieces->report.road == ConversionRoad::pieces, GetParam().in_pieces) << conversion_log();
  expect_pieces_sound_as_the_one_pass(*whole, *pieces, GetParam().seconds);

  // The same recording with its cuts placed by what each piece costs, as the program
  // places them: wherever they fall, in pieces or in the one pass, it sounds the same.
  SCOPED_TRACE("cuts placed by cost");
  LogCapture::instance().clear();
  LoudnessSegmentLimits placed = small_pieces();
  placed.balance_cuts = true;
  const auto placed_pieces = convert(input, work, "placed", -23.0F, placed);
  ASSERT_TRUE(placed_pieces.has_value()) << placed_pieces.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 3);
  expect_pieces_sound_as_the_one_pass(*whole, *placed_pieces, GetParam().seconds);

  // The same recording with the filter's gain followed by its model: where it can be
  // followed, what comes out is the one pass's own sound.
  SCOPED_TRACE("gain followed by the model");
  LogCapture::instance().clear();
  LoudnessSegmentLimits modelled = small_pieces();
  modelled.follow_filter_model = true;
  modelled.race_one_pass = false;
  const auto followed = convert(input, work, "modelled", -23.0F, modelled);
  ASSERT_TRUE(followed.has_value()) << followed.error();
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 4);
  EXPECT_EQ(followed->report.road == ConversionRoad::model, GetParam().modelled)
      << road_name(followed->report.road) << "\n"
      << conversion_log();
  const std::vector<float> one_pass_sound = decoded_samples(whole->path);
  const std::vector<float> followed_sound = decoded_samples(followed->path);
  ASSERT_EQ(one_pass_sound.size(), followed_sound.size());
  float worst = 0.0F;
  std::size_t worst_at = 0;
  std::size_t first_off = one_pass_sound.size();
  for (std::size_t i = 0; i < one_pass_sound.size(); ++i) {
    const float off = std::fabs(one_pass_sound[i] - followed_sound[i]);
    if (off > 1e-4F && first_off == one_pass_sound.size()) first_off = i;
    if (off > worst) worst = off, worst_at = i;
  }
  EXPECT_LT(worst, 1e-4F) << "at sample " << worst_at << ", first at " << first_off << "\n" << conversion_log();
  // Sample for sample, as it was fed to the encoder: the MP3s are the same.
  EXPECT_EQ(followed_sound, one_pass_sound);
}

const std::string kVoice = voice(150, 0);
const std::string kPaused = fmt::format("{}*{}", kVoice, outside_pauses({3.0, 12.0, 24.0}));
// Only the left channel, 15 dB down, for the first minute; then both at full level.
const std::string kLeftFirst = fmt::format("if(lt(t,60),0.178,1)*{}", kVoice);
const std::string kRightLater = fmt::format("if(lt(t,60),0,1)*{}", kVoice);
// The one pass starts below the filter's threshold and climbs out at its own pace.
const std::string kSilentStart = fmt::format("gte(t,5)*{}", kVoice);
// A steady hum after a silent start: the one pass's climb ends before the first join, and
// its peaks stay far under the limit all the way, so the pieces can be shown to match.
const std::string kHumAfterSilentStart =
    "gte(t,2)*(0.8+0.2*sin(2*PI*0.05*t))*(sin(2*PI*220*t)+0.3*sin(2*PI*440*t)+0.05*(2*random(0)-1))";
const std::string kJumpAtJoin = fmt::format("if(lt(t,60),0.1,1)*{}", kVoice);
// Two speakers taking 7 s turns, each on one side only.
const std::string kLeftSpeaker = fmt::format("lt(mod(t,14),7)*{}", voice(120, 0));
const std::string kRightSpeaker = fmt::format("gte(mod(t,14),7)*{}", voice(210, 1));
// Slow swings of 30 dB with 15 s pauses every 50 s, and short ones between phrases: the
// pieces' history must be heard long enough that the filter's gain follows it closely, not
// just roughly, or a piece comes out over 1.5 LU off for a while after its join.
const std::string kSwingsWithPauses =
    "(0.02+0.6*pow(sin(t/60),2))*(1-between(mod(t,50),35,50))*(1-between(mod(t,7),5.8,7))*sin(2*PI*220*t)";
const std::string kMusicLeft = "0.05*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*0.2*t))";
const std::string kMusicRight = "0.05*sin(2*PI*440*t)*(0.5+0.5*sin(2*PI*0.3*t))";

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingEquivalenceTest,
    ::testing::Values(
        Recording{"QuietSpeechWithPausesAtMinus45", {kPaused, kPaused}, "stereo", -45.0, false, 120.0},
        Recording{"QuietSpeechWithPausesAtMinus32", {kPaused, kPaused}, "stereo", -32.0, false, 120.0},
        Recording{"QuietSpeechAfterASilentStart", {kSilentStart, kSilentStart}, "stereo", -45.0, false, 60.0, false},
        Recording{"HumAfterASilentStart", {kHumAfterSilentStart, kHumAfterSilentStart}, "stereo", -27.0, false, 120.0},
        Recording{"FirstMinuteOnOneChannel", {kLeftFirst, kRightLater}},
        Recording{"LevelJumpAtAJoin", {kJumpAtJoin, kJumpAtJoin}, "stereo", -23.0, false, 90.0},
        Recording{"HardPannedSpeakers", {kLeftSpeaker, kRightSpeaker}, "stereo", -23.0, false, 120.0},
        Recording{"OneChannelSilent", {kVoice, "0"}, "stereo", -23.0, false, 60.0},
        Recording{"SurroundWithCentreDialogue",
                  {kMusicLeft, kMusicRight, kVoice, "0", "0.2*" + kMusicLeft, "0.2*" + kMusicRight},
                  "5.1",
                  -23.0,
                  false,
                  60.0},
        Recording{"ClippedLoudSpeech", {kVoice, kVoice}, "stereo", -6.0, true, 60.0},
        Recording{"SlowSwingsWithPauses", {kSwingsWithPauses, kSwingsWithPauses}, "stereo", -32.0, false, 300.0}),
    test_support::CaseName{});

// The model road against the one pass, sample for sample, on recordings made in one,
// two and many rounds of pieces on 2, 4 and 8 cores: speech with long pauses (digital
// silence of 20 s every minute), and speech after a silent start.
const std::string kLongPauses = fmt::format("{}*(1-between(mod(t,60),30,50))", kVoice);

struct RoundsCase {
  const char* name;
  const std::string* channel;
  double lufs;
  unsigned cores;
  unsigned rounds;
  double seconds = 90.0;
  TEST_CASE_PRINTS_NAME(RoundsCase)
};

class ModelRoundsTest : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(ModelRoundsTest, IsTheOnePassSampleForSample) {
  test_support::TempDir dir;
  const RoundsCase& c = GetParam();
  const Recording recording{c.name, {*c.channel, *c.channel}, "stereo", c.lufs, false, c.seconds};
  const fs::path input = make_recording(recording, dir.path());
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const auto whole = convert(input, work, "whole", -23.0F, one_pass());
  ASSERT_TRUE(whole.has_value()) << whole.error();

  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 2.0;
  limits.max_segments = c.cores;
  // Pieces just short enough that the plan needs this many rounds of them.
  limits.max_segment_secs = c.seconds / (c.cores * c.rounds) + 0.5;
  limits.race_one_pass = false;
  LogCapture::instance().clear();
  const auto modelled = convert(input, work, "modelled", -23.0F, limits);
  ASSERT_TRUE(modelled.has_value()) << modelled.error();
  EXPECT_EQ(modelled->report.road, ConversionRoad::model) << road_name(modelled->report.road) << "\n"
                                                          << conversion_log();
  EXPECT_EQ(modelled->report.cuts.size() + 1, c.rounds == 1 ? c.cores : c.cores * c.rounds);
  const std::vector<float> one_pass_sound = decoded_samples(whole->path);
  ASSERT_FALSE(one_pass_sound.empty());
  EXPECT_EQ(decoded_samples(modelled->path), one_pass_sound);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(Rounds, ModelRoundsTest,
                         ::testing::Values(RoundsCase{"PausesOneRoundOn2", &kLongPauses, -30.0, 2, 1},
                                           RoundsCase{"PausesTwoRoundsOn2", &kLongPauses, -30.0, 2, 2},
                                           RoundsCase{"PausesManyRoundsOn2", &kLongPauses, -30.0, 2, 6},
                                           RoundsCase{"PausesOneRoundOn4", &kLongPauses, -30.0, 4, 1},
                                           RoundsCase{"PausesTwoRoundsOn4", &kLongPauses, -30.0, 4, 2},
                                           RoundsCase{"PausesManyRoundsOn4", &kLongPauses, -30.0, 4, 5},
                                           RoundsCase{"PausesOneRoundOn8", &kLongPauses, -30.0, 8, 1},
                                           RoundsCase{"PausesTwoRoundsOn8", &kLongPauses, -30.0, 8, 2},
                                           RoundsCase{"PausesManyRoundsOn8", &kLongPauses, -30.0, 8, 4},
                                           RoundsCase{"SilentStartOneRoundOn2", &kSilentStart, -35.0, 2, 1},
                                           RoundsCase{"SilentStartTwoRoundsOn4", &kSilentStart, -35.0, 4, 2},
                                           RoundsCase{"SilentStartManyRoundsOn8", &kSilentStart, -35.0, 8, 4},
                                           // An hour of it, made in many rounds on 8 cores.
                                           RoundsCase{"PausesHourManyRoundsOn8", &kLongPauses, -30.0, 8, 8, 3600.0}),
                         test_support::CaseName{});

// Cuts placed by what each piece costs rather than kept equal: wherever they fall in quiet
// speech with pauses, the pieces sound as the one pass at their joins too.
TEST(SegmentedNormalization, CutsPlacedByCostSoundAsTheOnePass) {
  test_support::TempDir dir;
  const Recording recording{"QuietSpeechWithPauses", {kPaused, kPaused}, "stereo", -32.0, false, 150.0};
  const fs::path input = make_recording(recording, dir.path());
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const auto whole = convert(input, work, "whole", -23.0F, one_pass());
  LogCapture::instance().clear();
  LoudnessSegmentLimits limits = small_pieces();
  limits.balance_cuts = true;
  const auto pieces = convert(input, work, "pieces", -23.0F, limits);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(pieces.has_value()) << pieces.error();
  EXPECT_EQ(pieces->report.road, ConversionRoad::pieces);
  const std::vector<double> cuts = pieces->report.cuts;
  ASSERT_FALSE(cuts.empty()) << conversion_log();
  // Not the equal cuts the plan had.
  EXPECT_NE(cuts, std::vector<double>(std::begin(kJoins), std::end(kJoins))) << conversion_log();
  expect_pieces_sound_as_the_one_pass(*whole, *pieces, recording.seconds);
}

// A container that runs far longer than its sound: the stretches past the sound's end
// cannot be measured, so no piece can be shown to match and the one pass is made.
TEST(SegmentedNormalization, AStretchWithoutSoundFallsBackToTheOnePass) {
  test_support::TempDir dir;
  const fs::path sound = test_support::make_tone(dir.path() / "tone.wav", 40.0, 48000);
  const fs::path input = test_support::make_video_with_sound(sound, dir.path() / "long.mp4", kLength, 0.0, "96k");
  const fs::path work = dir.path() / "work";
  const auto [whole, fallback] = convert_both_ways(input, work, -23.0F);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(fallback.has_value()) << fallback.error();
  EXPECT_TRUE(logged("Loudness analysis ended early; normalizing in one pass"));
  EXPECT_EQ(fallback->report.road, ConversionRoad::one_pass);
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
  const std::vector<float> a = decoded_samples(whole->path);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, decoded_samples(fallback->path));
}

// The encoder cannot open its output: the conversion fails as a failed run, and the
// pieces made or being made are gone.
TEST(SegmentedNormalization, AnEncoderThatFailsEndsTheConversionAndLeavesNoPiece) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  // On both roads: the pieces that run the filter, and those gained by its model.
  for (const bool modelled : {false, true}) {
    SCOPED_TRACE(modelled ? "gain followed by the model" : "pieces that run the filter");
    LoudnessSegmentLimits limits = small_pieces();
    limits.follow_filter_model = modelled;
    limits.race_one_pass = !modelled;
    const LoudnessConversionJob job{input, dir.path() / "missing" / "out.mp3", work, "failing", -23.0F, limits};
    EXPECT_EQ(convert_loudness_normalized(job).error(), "Audio normalization failed");
    EXPECT_TRUE(fs::is_empty(work));
  }
}

TEST(SegmentedNormalization, AStopRequestEndsItAsCancelledAndLeavesNothing) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  std::stop_source stop;
  stop.request_stop();
  for (const bool modelled : {false, true}) {
    SCOPED_TRACE(modelled ? "gain followed by the model" : "pieces that run the filter");
    LoudnessSegmentLimits limits = small_pieces();
    limits.follow_filter_model = modelled;
    EXPECT_EQ(convert(input, work, "stopped", -23.0F, limits, stop.get_token()).error(), "Cancelled");
    EXPECT_TRUE(fs::is_empty(work));
  }
}

// How the temporary folder is kept small: a tmpfs of 2 MB (room for the MP3 of the
// 150 s recording, 1.2 MB, not for the pieces beside it), or a limit on the size of any
// file a run writes (1.5 MB), which a statfs of the folder does not show.
enum class SmallFolder { tmpfs, file_size_limit };

struct SmallFolderCase {
  const char* name;
  SmallFolder how;
  ConversionRoad road;
  TEST_CASE_PRINTS_NAME(SmallFolderCase)
};

// The limit on the size of the files this process and its children write, for a scope.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // A write past the limit then fails with EFBIG rather than killing the writer.
    saved_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, saved_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*saved_signal_)(int) = SIG_DFL;
};

class SmallTemporaryFolderTest : public ::testing::TestWithParam<SmallFolderCase> {};

// The pieces cannot be made there, but the one pass can: the conversion succeeds with the
// one pass's sound, and leaves nothing but its output.
TEST_P(SmallTemporaryFolderTest, GivesTheOnePassesSound) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const auto whole = convert(input, work, "whole", -23.0F, one_pass());
  ASSERT_TRUE(whole.has_value()) << whole.error();

  // What the model fits is learned before the folder is small: its probes are made in
  // the system's temporary folder, which the file size limit would hold too.
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value());
  ASSERT_TRUE(model_fits(*ffmpeg, {}));
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  std::optional<FileSizeLimit> limited;
  if (GetParam().how == SmallFolder::tmpfs) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m,mode=0700"), 0) << std::strerror(errno);
  }
  struct Unmounted {
    const fs::path& folder;
    bool mounted;
    ~Unmounted() {
      if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
  } unmounted{small, GetParam().how == SmallFolder::tmpfs};
  // The model road, its pieces made once the filter's gain is followed: the one pass does
  // not run beside it, so that nothing but the lack of room sends it to the one pass.
  LoudnessSegmentLimits limits = small_pieces();
  limits.follow_filter_model = true;
  limits.race_one_pass = false;
  if (GetParam().how == SmallFolder::file_size_limit) limited.emplace(1536 * 1024);
  const auto converted = convert(input, small, "small", -23.0F, limits);
  limited.reset();
  ASSERT_TRUE(converted.has_value()) << converted.error() << "\n" << conversion_log();
  EXPECT_EQ(converted->report.road, GetParam().road) << road_name(converted->report.road);
  EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
  const std::vector<float> one_pass_sound = decoded_samples(whole->path);
  ASSERT_FALSE(one_pass_sound.empty());
  EXPECT_EQ(decoded_samples(converted->path), one_pass_sound);
}

INSTANTIATE_TEST_SUITE_P(Folders, SmallTemporaryFolderTest,
                         ::testing::Values(SmallFolderCase{"Tmpfs", SmallFolder::tmpfs, ConversionRoad::one_pass},
                                           SmallFolderCase{"FileSizeLimit", SmallFolder::file_size_limit,
                                                           ConversionRoad::one_pass_after_pieces_failed}),
                         test_support::CaseName{});

// An output that cannot be written (ffmpeg ends well, though it says the disk is full):
// the conversion fails with the fixed text, and ffmpeg's own reason is in the log.
TEST(LoudnessConversion, AFullDiskFailsAndLogsWhy) {
  test_support::TempDir dir;
  const fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a");
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  LoudnessSegmentLimits modelled = small_pieces();
  modelled.follow_filter_model = true;
  modelled.race_one_pass = false;
  // An MP3 whose writes all fail as those to a full disk do.
  const fs::path full = dir.path() / "full.mp3";
  fs::create_symlink("/dev/full", full);
  for (const auto& [road, limits] : {std::pair{"one pass", one_pass()}, std::pair{"model", modelled}}) {
    SCOPED_TRACE(road);
    LogCapture::instance().clear();
    const auto converted = convert_loudness_normalized({input, full, work, "full", -23.0F, limits});
    ASSERT_FALSE(converted.has_value()) << road_name(converted->road);
    EXPECT_EQ(converted.error(), "Audio normalization failed");
    EXPECT_TRUE(logged("No space left on device")) << conversion_log();
    EXPECT_TRUE(fs::is_empty(work));
  }
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
