// The loudness-normalised conversion in segments on all cores against the one pass it
// replaces: whatever road it takes, what comes out is the one pass's sound sample for
// sample, and the road each conversion took is the one it reports.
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
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "commands/loudness_conversion/model_fit.hpp"
#include "runtime/process.hpp"
#include "support/case_names.hpp"
#include "support/eventually.hpp"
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

// The integrated loudness (LUFS) of a file as ffmpeg's meter reads it.
double integrated_loudness(const fs::path& audio) {
  auto ffmpeg = utils::get_ffmpeg_path();
  auto run = runtime::run_process(runtime::ProcessCommand{
      *ffmpeg, {"-nostdin", "-hide_banner", "-nostats", "-i", audio.string(), "-af", "ebur128", "-f", "null", "-"},
      std::nullopt});
  if (!run || !run->succeeded()) throw std::runtime_error("the loudness meter failed on " + audio.string());
  const std::string& text = run->stderr_text;
  const std::size_t summary = text.rfind("Integrated loudness:");
  const std::size_t reading = summary == std::string::npos ? summary : text.find("I:", summary);
  if (reading == std::string::npos) throw std::runtime_error("no integrated loudness in: " + text);
  return std::stod(text.substr(reading + 2));
}

LoudnessSegmentLimits one_pass() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 1e9;
  return limits;
}

// Five segments of 30 s, made at once: every join of the model road on a short recording.
LoudnessSegmentLimits small_segments() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 30.0;
  limits.max_segments = 5;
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
  auto report = convert_loudness_normalized({input, output, std::string(id), target, limits}, std::move(stop));
  if (!report) return std::unexpected(report.error());
  return Converted{reserved->keep(), *report};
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

// The one pass of `input` at `target`, made in `work`, as its samples (empty when it could
// not be made).
std::vector<float> one_pass_sound_of(const fs::path& input, const fs::path& work, float target = -23.0F) {
  const auto whole = convert(input, work, "whole", target, one_pass());
  EXPECT_TRUE(whole.has_value()) << whole.error();
  if (!whole) return {};
  EXPECT_EQ(whole->report.road, ConversionRoad::too_short);
  return decoded_samples(whole->path);
}

// A conversion made in `work` beside the one pass's output: it took one of `roads`, left
// nothing there but the two outputs, and sounds as the one pass, sample for sample.
void expect_made_as_the_one_pass(const std::expected<Converted, std::string>& converted, const fs::path& work,
                                 const std::vector<float>& one_pass_sound, const std::vector<ConversionRoad>& roads) {
  ASSERT_TRUE(converted.has_value()) << converted.error() << "\n" << conversion_log();
  const ConversionRoad road = converted->report.road;
  EXPECT_NE(std::ranges::find(roads, road), roads.end()) << road_name(road) << "\n" << conversion_log();
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 2);
  EXPECT_EQ(decoded_samples(converted->path), one_pass_sound);
}

// The one pass and the model road of one input, sample for sample: the same sound,
// whichever road the second took, and nothing left but the two outputs.
void expect_one_pass_sound(const fs::path& input, const fs::path& work, float target, ConversionRoad road,
                           LoudnessSegmentLimits limits = small_segments()) {
  fs::create_directory(work);
  const std::vector<float> one_pass_sound = one_pass_sound_of(input, work, target);
  ASSERT_FALSE(one_pass_sound.empty());
  // The model road alone, so that the road it reports is the one its recording calls for.
  limits.race_one_pass = false;
  LogCapture::instance().clear();
  const auto modelled = convert(input, work, "modelled", target, limits);
  expect_made_as_the_one_pass(modelled, work, one_pass_sound, {road});
  if (modelled) {
    EXPECT_EQ(modelled->report.cuts.empty(), road != ConversionRoad::model);
  }
}

// How the recording's timestamps run: as made, from 2 s into an MP4 whose video starts at
// 0, or in a Matroska file at 44.1 kHz with a jump of half a second 45 s in, ahead (a gap
// the timeline fills with silence) or back (samples it drops).
enum class Timeline { as_made, delayed_mp4, gap, overlap };

struct InputCase {
  const char* name;
  Timeline timeline;
  RightChannel right;
  bool struck = false;
  float target = -23.0F;
  ConversionRoad road = ConversionRoad::model;
  TEST_CASE_PRINTS_NAME(InputCase)
};

class InputKindsTest : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputKindsTest, GiveTheOnePassesSound) {
  test_support::TempDir dir;
  fs::path input = make_levelled_beeps(dir.path() / "beeps.m4a", GetParam().right, GetParam().struck);
  if (GetParam().timeline == Timeline::delayed_mp4) {
    input = test_support::make_video_with_sound(input, dir.path() / "clip.mp4", kLength + 2.0, 2.0, "96k");
  } else if (GetParam().timeline != Timeline::as_made) {
    const fs::path retimed = dir.path() / "retimed.mkv";
    const char* jump = GetParam().timeline == Timeline::gap ? "+" : "-";
    test_support::make_media({"-i", input.string(), "-af",
                              fmt::format("aresample=44100,asetpts='PTS{}if(gte(T,45),0.5/TB,0)'", jump), "-c:a",
                              "pcm_f32le", retimed.string()});
    input = retimed;
  }
  expect_one_pass_sound(input, dir.path() / "work", GetParam().target, GetParam().road);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, InputKindsTest,
    ::testing::Values(InputCase{"StereoAac", Timeline::as_made, RightChannel::same},
                      InputCase{"Mp4WithDelayedAudio", Timeline::delayed_mp4, RightChannel::same},
                      InputCase{"TimestampsWithAGap", Timeline::gap, RightChannel::same},
                      // The one pass drops what runs back after resampling, which a
                      // stream resampled on its own cannot follow: the one pass runs.
                      InputCase{"TimestampsThatRunBack", Timeline::overlap, RightChannel::same, false, -23.0F,
                                ConversionRoad::one_pass},
                      InputCase{"HissInEachChannel", Timeline::as_made, RightChannel::same_with_hiss},
                      InputCase{"WideStereo", Timeline::as_made, RightChannel::other_tone},
                      // Peaks the limiter holds down in the one pass: the model cannot
                      // follow them, and the one pass makes the output.
                      InputCase{"StruckBeepsAtALoudTarget", Timeline::as_made, RightChannel::same, true, -14.0F,
                                ConversionRoad::one_pass}),
    test_support::CaseName{});

// Recordings as users make them, against the one pass sample for sample. Their hard
// places (pauses, level jumps) sit near 30, 60, 90 and 120 s, where equal segments of a
// 150 s recording would join.
constexpr double kJoins[] = {30.0, 60.0, 90.0, 120.0};

// A voice-like sound: harmonics of a low pitch with some breath, in syllables four times
// a second whose strength rises and falls over phrases. `pitch` tells two speakers apart.
std::string voice(int pitch, int noise_seed) {
  return fmt::format(
      "(0.4+0.6*abs(sin(2*PI*0.13*t)))*pow(abs(sin(2*PI*3.7*t)),0.7)*"
      "(sin(2*PI*{0}*t)+0.6*sin(2*PI*{1}*t)+0.4*sin(2*PI*{2}*t)+0.2*sin(2*PI*{3}*t)+0.3*(2*random({4})-1))",
      pitch, 2 * pitch, 3 * pitch, 6 * pitch, noise_seed);
}

// 1 while t lies outside every pause: digital silence of each length that ends a few
// seconds (4 s, or 7 s after a short pause) before a join.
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
  // Whether the filter's gain can be followed by its model (no peak reaches the limiter).
  bool modelled = true;
  // How it is stored: as AAC at 16 kHz unless told otherwise.
  const char* codec = "aac";
  int rate = kRate;
  TEST_CASE_PRINTS_NAME(Recording)
};

// The file name's extension for a codec the recordings are stored in.
std::string_view extension_of(std::string_view codec) {
  if (codec == "libmp3lame") return "mp3";
  if (codec == "flac") return "flac";
  return "m4a";
}

// The recording as an AAC file at its loudness.
fs::path make_recording(const Recording& recording, const fs::path& dir) {
  std::string channels;
  for (const auto& channel : recording.channels) channels += (channels.empty() ? "" : "|") + channel;
  const fs::path raw = dir / "raw.wav";
  test_support::make_media(
      {"-f", "lavfi", "-i",
       fmt::format("aevalsrc='{}':s={}:d={}:c={}", channels, recording.rate, recording.seconds, recording.layout),
       "-c:a", "pcm_f32le", raw.string()});
  const double gain = recording.lufs - integrated_loudness(raw);
  std::string filter = fmt::format("volume={}dB", gain);
  if (recording.clipped) filter += ",aformat=sample_fmts=s16";
  const std::string_view codec = recording.codec;
  const fs::path file = dir / fmt::format("recording.{}", extension_of(codec));
  std::vector<std::string> args{"-i", raw.string(), "-af", filter, "-c:a", std::string(codec)};
  if (codec != "flac") args.insert(args.end(), {"-b:a", "128k"});
  args.push_back(file.string());
  test_support::make_media(args);
  return file;
}

class RecordingEquivalenceTest : public ::testing::TestWithParam<Recording> {};

TEST_P(RecordingEquivalenceTest, SoundsAsTheOnePass) {
  test_support::TempDir dir;
  const fs::path input = make_recording(GetParam(), dir.path());
  expect_one_pass_sound(input, dir.path() / "work", -23.0F,
                        GetParam().modelled ? ConversionRoad::model : ConversionRoad::one_pass);
}

const std::string kVoice = voice(150, 0);
const std::string kPaused = fmt::format("{}*{}", kVoice, outside_pauses({3.0, 12.0, 24.0}));
// Only the left channel, 15 dB down, for the first minute; then both at full level.
const std::string kLeftFirst = fmt::format("if(lt(t,60),0.178,1)*{}", kVoice);
const std::string kRightLater = fmt::format("if(lt(t,60),0,1)*{}", kVoice);
// The one pass starts below the filter's threshold and climbs out at its own pace.
const std::string kSilentStart = fmt::format("gte(t,5)*{}", kVoice);
// A steady hum after a silent start: the one pass's climb ends before the first join, and
// its peaks stay far under the limit all the way.
const std::string kHumAfterSilentStart =
    "gte(t,2)*(0.8+0.2*sin(2*PI*0.05*t))*(sin(2*PI*220*t)+0.3*sin(2*PI*440*t)+0.05*(2*random(0)-1))";
const std::string kJumpAtJoin = fmt::format("if(lt(t,60),0.1,1)*{}", kVoice);
// Two speakers taking 7 s turns, each on one side only.
const std::string kLeftSpeaker = fmt::format("lt(mod(t,14),7)*{}", voice(120, 0));
const std::string kRightSpeaker = fmt::format("gte(mod(t,14),7)*{}", voice(210, 1));
// Slow swings of 30 dB with 15 s pauses every 50 s, and short ones between phrases: the
// filter's gain swings with them, and every segment must take it as the one pass has it.
const std::string kSwingsWithPauses =
    "(0.02+0.6*pow(sin(t/60),2))*(1-between(mod(t,50),35,50))*(1-between(mod(t,7),5.8,7))*sin(2*PI*220*t)";
const std::string kMusicLeft = "0.05*sin(2*PI*330*t)*(0.5+0.5*sin(2*PI*0.2*t))";
const std::string kMusicRight = "0.05*sin(2*PI*440*t)*(0.5+0.5*sin(2*PI*0.3*t))";
// Speech whose level swings 35 dB (between about -45 and -10 LUFS) over two minutes: the
// filter's long-term loudness and its gate keep moving under it.
const std::string kSwingingSpeech = fmt::format("pow(10,(-1+sin(2*PI*t/120))*35/40)*{}", kVoice);
// Speech over a bed of held chords that change every few seconds, as music under a voice.
const std::string kTonalBed =
    "0.15*(0.6+0.4*sin(2*PI*0.07*t))*(sin(2*PI*(196+49*mod(floor(t/4),4))*t)+0.7*sin(2*PI*(247+62*mod(floor(t/4),3))*t)"
    "+0.5*sin(2*PI*(294+37*mod(floor(t/6),5))*t))";
const std::string kSpeechOverTonalBed = fmt::format("{}+{}", kVoice, kTonalBed);
// Steady tones at two pitches under speech.
const std::string kTonesUnderSpeech = fmt::format("{}+0.08*sin(2*PI*440*t)+0.05*sin(2*PI*1250*t)", kVoice);

INSTANTIATE_TEST_SUITE_P(
    Recordings, RecordingEquivalenceTest,
    ::testing::Values(
        Recording{"QuietSpeechWithPausesAtMinus45", {kPaused, kPaused}, "stereo", -45.0, false, 120.0},
        Recording{"QuietSpeechWithPausesAtMinus32", {kPaused, kPaused}, "stereo", -32.0, false, 120.0},
        Recording{"QuietSpeechAfterASilentStart", {kSilentStart, kSilentStart}, "stereo", -45.0, false, 60.0},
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
        Recording{"SlowSwingsWithPauses", {kSwingsWithPauses, kSwingsWithPauses}, "stereo", -32.0, false, 300.0},
        Recording{"LevelSwingingTensOfLuOverMinutes", {kSwingingSpeech, kSwingingSpeech}, "stereo", -20.0, false, 240.0},
        Recording{"TonalBedUnderSpeechInMp3",
                  {kSpeechOverTonalBed, kSpeechOverTonalBed},
                  "stereo",
                  -18.0,
                  false,
                  240.0,
                  true,
                  "libmp3lame",
                  44100},
        Recording{"HotFlacAt96k", {kVoice, kVoice}, "stereo", -9.0, false, 180.0, true, "flac", 96000},
        Recording{"Mp3At48kWithTonesUnderSpeech",
                  {kTonesUnderSpeech, kTonesUnderSpeech},
                  "stereo",
                  -23.0,
                  false,
                  240.0,
                  true,
                  "libmp3lame",
                  48000}),
    test_support::CaseName{});

// The same sameness on short recordings cut in two: a level jump right at the join, one
// channel silent, speakers panned hard apart. Their longer cases, with every join of five
// segments, run in the long set.
LoudnessSegmentLimits two_short_segments() {
  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 10.0;
  limits.max_segments = 2;
  return limits;
}

class ShortRecordingEquivalenceTest : public ::testing::TestWithParam<Recording> {};

TEST_P(ShortRecordingEquivalenceTest, SoundsAsTheOnePass) {
  test_support::TempDir dir;
  const fs::path input = make_recording(GetParam(), dir.path());
  expect_one_pass_sound(input, dir.path() / "work", -23.0F, ConversionRoad::model, two_short_segments());
}

const std::string kJumpAtTheShortJoin = fmt::format("if(lt(t,12),0.1,1)*{}", kVoice);

INSTANTIATE_TEST_SUITE_P(
    ShortRecordings, ShortRecordingEquivalenceTest,
    ::testing::Values(Recording{"LevelJumpAtTheJoin", {kJumpAtTheShortJoin, kJumpAtTheShortJoin}, "stereo", -23.0,
                                false, 24.0},
                      Recording{"OneChannelSilent", {kVoice, "0"}, "stereo", -23.0, false, 24.0},
                      Recording{"HardPannedSpeakers", {kLeftSpeaker, kRightSpeaker}, "stereo", -23.0, false, 24.0}),
    test_support::CaseName{});

// The model road against the one pass, sample for sample, on recordings made in one,
// two and many rounds of segments on 2, 4 and 8 cores: speech with long pauses (digital
// silence of 20 s every minute), and speech after a silent start.
const std::string kLongPauses = fmt::format("{}*(1-between(mod(t,60),30,50))", kVoice);

struct RoundsCase {
  const char* name;
  const std::string* channel;
  double lufs;
  unsigned cores;
  unsigned rounds;
  double seconds = 90.0;
  // Stereo AAC at 16 kHz unless told otherwise; mono has one channel.
  const char* layout = "stereo";
  int rate = kRate;
  const char* codec = "aac";
  TEST_CASE_PRINTS_NAME(RoundsCase)
};

class ModelRoundsTest : public ::testing::TestWithParam<RoundsCase> {};

TEST_P(ModelRoundsTest, IsTheOnePassSampleForSample) {
  test_support::TempDir dir;
  const RoundsCase& c = GetParam();
  std::vector<std::string> channels{*c.channel};
  if (std::string_view(c.layout) != "mono") channels.push_back(*c.channel);
  const Recording recording{c.name, channels, c.layout, c.lufs, false, c.seconds, true, c.codec, c.rate};
  const fs::path input = make_recording(recording, dir.path());
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  const std::vector<float> one_pass_sound = one_pass_sound_of(input, work);
  ASSERT_FALSE(one_pass_sound.empty());

  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 2.0;
  limits.max_segments = c.cores;
  // Pieces just short enough that the plan needs this many rounds of them.
  limits.max_segment_secs = c.seconds / (c.cores * c.rounds) + 0.5;
  limits.race_one_pass = false;
  LogCapture::instance().clear();
  // A conversion that waits for ever is stopped at the ceiling (for every 90 s of sound),
  // and fails.
  std::stop_source ceiling;
  std::jthread watchdog([&ceiling, longer = static_cast<int>(std::ceil(c.seconds / 90.0))](std::stop_token done) {
    if (!test_support::wait_until([&done] { return done.stop_requested(); }, test_support::kLoadedCeiling * longer)) {
      ceiling.request_stop();
    }
  });
  const auto modelled = convert(input, work, "modelled", -23.0F, limits, ceiling.get_token());
  watchdog.request_stop();
  expect_made_as_the_one_pass(modelled, work, one_pass_sound, {ConversionRoad::model});
  if (modelled) {
    EXPECT_EQ(modelled->report.cuts.size() + 1, c.rounds == 1 ? c.cores : c.cores * c.rounds);
  }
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
                                           // One round, short enough for the quick set.
                                           RoundsCase{"SilentStartOneRoundOn2Short", &kSilentStart, -35.0, 2, 1, 30.0},
                                           // Segments of 4 s where a worker reads 8 s of its
                                           // stream at a time (8 kHz mono): a worker ends a
                                           // segment only once its stream runs a read past
                                           // it, into its next segments, so the decode must
                                           // run that far ahead of the one consumed first.
                                           RoundsCase{"ShortBesideAWorkersReadOn2", &kVoice, -23.0, 2, 5, 40.0,
                                                      "mono", 8000, "flac"},
                                           // Segments of 2 and 3 s, shorter than the lead: a
                                           // worker's next span starts before its last one
                                           // ends, and its stream must still be one span
                                           // after the other.
                                           RoundsCase{"SpansOverlappingTheWorkersNextOn2", &kVoice, -23.0, 2, 4, 20.0,
                                                      "mono", 16000, "flac"},
                                           // An hour of it, made in many rounds on 8 cores.
                                           RoundsCase{"PausesHourManyRoundsOn8", &kLongPauses, -30.0, 8, 8, 3600.0}),
                         test_support::CaseName{});

// A container that runs far longer than its sound: the segments past the sound's end
// cannot be measured, so no segment can be shown to match and the one pass is made.
TEST(ModelRoad, AStretchWithoutSoundFallsBackToTheOnePass) {
  test_support::TempDir dir;
  const fs::path sound = test_support::make_tone(dir.path() / "tone.wav", 40.0, 48000);
  const fs::path input = test_support::make_video_with_sound(sound, dir.path() / "long.mp4", kLength, 0.0, "96k");
  expect_one_pass_sound(input, dir.path() / "work", -23.0F, ConversionRoad::one_pass);
}

// The levelled beeps in `dir`, and an empty work folder beside them.
struct BeepsAndWork {
  fs::path input;
  fs::path work;
};
BeepsAndWork beeps_and_work(const fs::path& dir) {
  BeepsAndWork made{make_levelled_beeps(dir / "beeps.m4a"), dir / "work"};
  fs::create_directory(made.work);
  return made;
}

// The same, the work folder holding their one pass, and the one pass's sound (empty when
// it could not be made).
struct BeepsAndTheirOnePass {
  fs::path input;
  fs::path work;
  std::vector<float> one_pass_sound;
};
BeepsAndTheirOnePass beeps_and_their_one_pass(const fs::path& dir) {
  BeepsAndWork made = beeps_and_work(dir);
  std::vector<float> sound = one_pass_sound_of(made.input, made.work);
  return {std::move(made.input), std::move(made.work), std::move(sound)};
}

// The one pass runs beside the segments, as the program runs it: whichever ends first makes
// the output, which is the one pass's sound, and the segments' own MP3 beside it is gone.
// In five segments of 30 s the segments tend to end first; in segments of a second, each given a
// second of sound before it again, the one pass may.
TEST(ModelRoad, RacingTheOnePassGivesItsSoundWhicheverEndsFirst) {
  test_support::TempDir dir;
  const auto [input, work, one_pass_sound] = beeps_and_their_one_pass(dir.path());
  ASSERT_FALSE(one_pass_sound.empty());
  for (const double longest : {450.0, 0.6}) {
    SCOPED_TRACE(fmt::format("segments of {} s at most", longest));
    LoudnessSegmentLimits limits = small_segments();
    limits.max_segment_secs = longest;
    LogCapture::instance().clear();
    const auto raced = convert(input, work, "raced", -23.0F, limits);
    expect_made_as_the_one_pass(raced, work, one_pass_sound, {ConversionRoad::model, ConversionRoad::one_pass_first});
    if (raced) fs::remove(raced->path);
  }
}

// The encoder cannot open its output: the conversion fails as a failed run, and the
// segments made or being made are gone; with the one pass beside them or without.
TEST(ModelRoad, AnEncoderThatFailsEndsTheConversionAndLeavesNoPiece) {
  test_support::TempDir dir;
  const auto [input, work] = beeps_and_work(dir.path());
  for (const bool racing : {false, true}) {
    SCOPED_TRACE(racing ? "the one pass beside the segments" : "the segments alone");
    LoudnessSegmentLimits limits = small_segments();
    limits.race_one_pass = racing;
    const LoudnessConversionJob job{input, dir.path() / "missing" / "out.mp3", "failing", -23.0F, limits};
    EXPECT_EQ(convert_loudness_normalized(job).error(), "Audio normalization failed");
    EXPECT_TRUE(fs::is_empty(work));
  }
}

TEST(ModelRoad, AStopRequestEndsItAsCancelledAndLeavesNothing) {
  test_support::TempDir dir;
  const auto [input, work] = beeps_and_work(dir.path());
  for (const bool racing : {false, true}) {
    SCOPED_TRACE(racing ? "the one pass beside the segments" : "the segments alone");
    // Stopped before it starts, and while it runs.
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(1500)}) {
      LoudnessSegmentLimits limits = small_segments();
      limits.race_one_pass = racing;
      std::stop_source stop;
      std::jthread stopper([&stop, wait] {
        std::this_thread::sleep_for(wait);
        stop.request_stop();
      });
      if (wait.count() == 0) stopper.join();
      const auto stopped = convert(input, work, "stopped", -23.0F, limits, stop.get_token());
      // A conversion quicker than the wait has nothing left to stop.
      if (stopped) {
        fs::remove(stopped->path);
        continue;
      }
      EXPECT_EQ(stopped.error(), "Cancelled");
      EXPECT_TRUE(fs::is_empty(work));
    }
  }
}

// How the folder of the output (the transcription's temporary folder) is kept small: a
// tmpfs of 2 MB (room for the MP3 of the 150 s recording, 1.2 MB, not for two), or a limit
// on the size of any file a run writes (1.5 MB), which a statfs of the folder does not
// show.
enum class SmallFolder { tmpfs, file_size_limit };

struct SmallFolderCase {
  const char* name;
  SmallFolder how;
  bool racing;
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

// The segments are held in memory, so the model road writes nothing there but the MP3 (and,
// racing the one pass, its own MP3 beside the one pass's, for which the tmpfs has no
// room: the one pass makes it). Whichever road, the conversion succeeds with the one
// pass's sound and leaves nothing but its output.
TEST_P(SmallTemporaryFolderTest, GivesTheOnePassesSound) {
  test_support::TempDir dir;
  const auto [input, work, one_pass_sound] = beeps_and_their_one_pass(dir.path());
  ASSERT_FALSE(one_pass_sound.empty());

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
  LoudnessSegmentLimits limits = small_segments();
  limits.race_one_pass = GetParam().racing;
  if (GetParam().how == SmallFolder::file_size_limit) limited.emplace(1536 * 1024);
  LogCapture::instance().clear();
  const auto converted = convert(input, small, "small", -23.0F, limits);
  limited.reset();
  ASSERT_TRUE(converted.has_value()) << converted.error() << "\n" << conversion_log();
  const ConversionRoad road = converted->report.road;
  EXPECT_TRUE(road == GetParam().road || (GetParam().racing && road == ConversionRoad::one_pass_first))
      << road_name(road) << "\n" << conversion_log();
  EXPECT_EQ(std::distance(fs::directory_iterator(small), fs::directory_iterator()), 1);
  EXPECT_EQ(decoded_samples(converted->path), one_pass_sound);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SmallTemporaryFolderTest,
    ::testing::Values(SmallFolderCase{"Tmpfs", SmallFolder::tmpfs, false, ConversionRoad::model},
                      SmallFolderCase{"TmpfsRacing", SmallFolder::tmpfs, true, ConversionRoad::one_pass},
                      SmallFolderCase{"FileSizeLimit", SmallFolder::file_size_limit, false, ConversionRoad::model},
                      SmallFolderCase{"FileSizeLimitRacing", SmallFolder::file_size_limit, true,
                                      ConversionRoad::model}),
    test_support::CaseName{});

// The pids of this process's children whose arguments hold all of `words`.
std::vector<pid_t> children_running(std::initializer_list<std::string_view> words) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name.front()))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The parent's pid is the second field after the command's name in parentheses.
    const std::size_t after = line.rfind(')');
    if (after == std::string::npos) continue;
    std::istringstream fields(line.substr(after + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid()) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::string args;
    try {
      args.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      // The child ended while its arguments were read: the read fails with ESRCH, which
      // the file buffer throws for.
      continue;
    }
    std::vector<std::string_view> parts;
    for (std::string_view rest = args; !rest.empty();) {
      const std::size_t end = rest.find('\0');
      parts.push_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (std::ranges::all_of(words, [&](std::string_view word) { return std::ranges::find(parts, word) != parts.end(); })) {
      found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
  }
  return found;
}

// A worker that the system kills while the segments are made (as it kills a process when
// memory runs out): the segments fail, and the one pass makes the output, alone or beside
// them, with its own sound.
TEST(ModelRoad, AWorkerKilledMidwayFallsBackToTheOnePass) {
  test_support::TempDir dir;
  const auto [input, work, one_pass_sound] = beeps_and_their_one_pass(dir.path());
  ASSERT_FALSE(one_pass_sound.empty());
  for (const bool racing : {false, true}) {
    SCOPED_TRACE(racing ? "the one pass beside the segments" : "the segments alone");
    LoudnessSegmentLimits limits = small_segments();
    limits.race_one_pass = racing;
    std::atomic<bool> killed = false;
    std::jthread killer([&](std::stop_token stop) {
      // Only the segments' conversion to 16 kHz reads its stream from standard input and
      // writes 16 kHz.
      while (!stop.stop_requested() && !killed) {
        for (const pid_t worker : children_running({"pipe:0", "16000", "pipe:1"})) {
          ::kill(worker, SIGKILL);
          killed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    LogCapture::instance().clear();
    const auto converted = convert(input, work, "killed", -23.0F, limits);
    killer.request_stop();
    killer.join();
    ASSERT_TRUE(killed);
    std::vector<ConversionRoad> roads{ConversionRoad::one_pass_after_segments_failed};
    if (racing) roads.push_back(ConversionRoad::one_pass_first);
    expect_made_as_the_one_pass(converted, work, one_pass_sound, roads);
    if (converted) fs::remove(converted->path);
  }
}

// An output that cannot be written (ffmpeg ends well, though it says the disk is full):
// the conversion fails with the fixed text and the reason, which is in the log too.
TEST(LoudnessConversion, AFullDiskFailsAndLogsWhy) {
  test_support::TempDir dir;
  const auto [input, work] = beeps_and_work(dir.path());
  LoudnessSegmentLimits modelled = small_segments();
  modelled.race_one_pass = false;
  // An MP3 whose writes all fail as those to a full disk do.
  const fs::path full = dir.path() / "full.mp3";
  fs::create_symlink("/dev/full", full);
  for (const auto& [road, limits] : {std::pair{"one pass", one_pass()}, std::pair{"model", modelled}}) {
    SCOPED_TRACE(road);
    LogCapture::instance().clear();
    const auto converted = convert_loudness_normalized({input, full, "full", -23.0F, limits});
    ASSERT_FALSE(converted.has_value()) << road_name(converted->road);
    EXPECT_EQ(converted.error(), "Audio normalization failed: No space left on device");
    EXPECT_TRUE(logged("No space left on device")) << conversion_log();
    EXPECT_TRUE(fs::is_empty(work));
  }
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
