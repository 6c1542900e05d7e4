// Reading the loudness filter's frame log and gating the blocks it reports.
#include "commands/loudness_conversion/loudness_history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "runtime/process.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

TEST(MomentaryLoudness, ReadsTheMomentaryFieldOfFrameLinesOnly) {
  const struct {
    std::string_view line;
    std::optional<double> expected;
  } cases[] = {
      {"[Parsed_ebur128_1 @ 0x55d2] t: 0.4  TARGET:-23 LUFS    M: -28.7 S:-120.7     I: -28.7 LUFS       LRA:   0.0 LU",
       -28.7},
      {"[Parsed_ebur128_1 @ 0x55d2] t: 0.1  TARGET:-23 LUFS    M:-120.7 S:-120.7     I: -70.0 LUFS", -120.7},
      {"t: 3  TARGET:-23 LUFS    M:  5.25 S: 1", 5.25},
      // The summary, the stream banner and damaged lines carry no reading.
      {"    I:         -23.4 LUFS", std::nullopt},
      {"  Stream #0:0: Audio: aac (LC), 48000 Hz, stereo", std::nullopt},
      {"t: 3  TARGET:-23 LUFS    M:", std::nullopt},
      // Digital silence is a block without loudness, not a missing block.
      {"t: 3  TARGET:-23 LUFS    M: nan S: 1", -std::numeric_limits<double>::infinity()},
      {"t: 3  TARGET:-23 LUFS    M: -inf S: 1", -std::numeric_limits<double>::infinity()},
      {"t: 3  TARGET:-23 LUFS    M: N/A S: 1", std::nullopt},
      {"M: -20 before TARGET: comes nothing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_momentary_loudness(c.line), c.expected) << c.line;
}

TEST(GatedLoudness, NothingAboveTheAbsoluteGateHasNoReading) {
  GatedLoudness silence;
  EXPECT_EQ(silence.integrated(), std::nullopt);
  silence.add(-120.7);
  silence.add(-70.0);
  silence.add(-std::numeric_limits<double>::infinity());
  EXPECT_EQ(silence.integrated(), std::nullopt);
  EXPECT_EQ(silence.relative_gate(), std::nullopt);
}

TEST(GatedLoudness, AnImpossiblyLoudBlockKeepsTheReadingFinite) {
  GatedLoudness blocks;
  blocks.add(-20.0);
  blocks.add(399979.0);
  ASSERT_TRUE(blocks.integrated().has_value());
  EXPECT_TRUE(std::isfinite(*blocks.integrated()));
  EXPECT_TRUE(std::isfinite(*blocks.relative_gate()));
}

TEST(GatedLoudness, BlocksFarBelowTheRestAreGatedOut) {
  GatedLoudness blocks;
  for (int i = 0; i < 100; ++i) blocks.add(-20.0);
  // 25 LU below: under the relative gate, so it does not pull the reading down.
  for (int i = 0; i < 100; ++i) blocks.add(-45.0);
  ASSERT_TRUE(blocks.integrated().has_value());
  EXPECT_NEAR(*blocks.integrated(), -20.0, 0.05);
  // 6 LU below: inside the gate, so the reading is the mean energy of both.
  GatedLoudness close;
  for (int i = 0; i < 100; ++i) close.add(-20.0);
  for (int i = 0; i < 100; ++i) close.add(-26.0);
  EXPECT_NEAR(*close.integrated(), -22.03, 0.05);
}

// The integrated loudness ffmpeg's own meter reports on its last frame line.
std::optional<double> last_integrated_reading(const std::string& log) {
  std::optional<double> last;
  for (std::size_t at = log.find(" I:"); at != std::string::npos; at = log.find(" I:", at + 1)) {
    if (log.rfind("TARGET:", at) == std::string::npos) continue;
    last = std::stod(log.substr(at + 3));
  }
  return last;
}

// A minute of tone: loud, then quiet enough to be gated out, then in between, with gaps
// of silence.
fs::path make_levels_recording(const fs::path& dir) {
  const fs::path recording = dir / "levels.m4a";
  test_support::make_media({"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000:duration=60", "-af",
                            "volume='if(lt(t,20),0.5,if(lt(t,40),0.01,0.15))':eval=frame,"
                            "volume='if(lt(mod(t,2),0.5),0,1)':eval=frame",
                            "-ac", "2", "-c:a", "aac", recording.string()});
  return recording;
}

TEST(GatedLoudness, AgreesWithFfmpegsMeterOverTheMeasuredBlocks) {
  test_support::TempDir dir;
  const fs::path recording = make_levels_recording(dir.path());
  auto readings = measure_momentary_loudness(recording, {});
  ASSERT_TRUE(readings.has_value()) << readings.error();
  EXPECT_NEAR(static_cast<double>(readings->heard.size()), 600.0, 3.0);

  GatedLoudness ours;
  for (double block : readings->heard) ours.add(block);
  auto ffmpeg = utils::get_ffmpeg_path();
  auto run =
      runtime::run_process(runtime::ProcessCommand{*ffmpeg,
                                                   {"-nostdin", "-hide_banner", "-nostats", "-i", recording.string(),
                                                    "-af", "ebur128=framelog=info", "-f", "null", "-"},
                                                   std::nullopt});
  ASSERT_TRUE(run.has_value());
  const auto theirs = last_integrated_reading(run->stderr_text);
  ASSERT_TRUE(theirs.has_value());
  ASSERT_TRUE(ours.integrated().has_value());
  EXPECT_NEAR(*ours.integrated(), *theirs, 0.15);
}

// Stretches are measured apart and at the same time; joined, they must read as the whole.
TEST(MomentaryLoudness, StretchesReadAsTheSameBlocksOfTheWholeRecording) {
  test_support::TempDir dir;
  const fs::path recording = make_levels_recording(dir.path());
  auto whole = measure_momentary_loudness(recording, {});
  ASSERT_TRUE(whole.has_value()) << whole.error();
  const std::size_t blocks = whole->heard.size();
  const struct {
    BlockStretch stretch;
    std::size_t blocks;
  } cases[] = {
      {{0, 195}, 195},                      // the start, with no lead to drop
      {{195, 10}, 10},                      // across a gap of silence and a level change
      {{205, 195}, 195},                    //
      {{400, std::nullopt}, blocks - 400},  // to the end
  };
  for (const auto& c : cases) {
    auto part = measure_momentary_loudness(recording, {}, c.stretch);
    ASSERT_TRUE(part.has_value()) << part.error();
    for (auto reading : {&LoudnessReadings::heard, &LoudnessReadings::mono}) {
      const std::vector<double>& got = (*part).*reading;
      ASSERT_EQ(got.size(), c.blocks) << c.stretch.start_block;
      for (std::size_t i = 0; i < got.size(); ++i) {
        const double expected = ((*whole).*reading)[static_cast<std::size_t>(c.stretch.start_block) + i];
        // Below the absolute gate a reading counts for nothing: digital silence reads as no
        // loudness in one analysis and as a few stray bits in the other.
        if (expected <= -70.0) {
          EXPECT_LE(got[i], -70.0) << c.stretch.start_block << "+" << i;
        } else {
          EXPECT_NEAR(got[i], expected, 0.05) << c.stretch.start_block << "+" << i;
        }
      }
    }
  }
}

// The down-mix reading is the stream's own when both channels carry the same sound, 3 LU
// lower when one channel is silent (the mix halves its power), and silence when they
// cancel; a mono stream is its own down-mix. The layout is the stream's.
TEST(MomentaryLoudness, TheMonoReadingIsThatOfTheDownMix) {
  test_support::TempDir dir;
  const struct {
    const char* name;
    const char* channels;
    double mono_minus_heard;
    const char* layout;
  } cases[] = {
      {"both channels alike", "0.3*sin(2*PI*500*t)|0.3*sin(2*PI*500*t)", 0.0, "stereo"},
      {"one channel silent", "0.3*sin(2*PI*500*t)|0", -3.01, "stereo"},
      {"the channels cancel", "0.3*sin(2*PI*500*t)|-0.3*sin(2*PI*500*t)", -200.0, "stereo"},
      {"one channel only", "0.3*sin(2*PI*500*t)", 0.0, "mono"},
  };
  for (const auto& c : cases) {
    const fs::path recording = dir.path() / fmt::format("case{}.wav", &c - cases);
    test_support::make_media({"-f", "lavfi", "-i", fmt::format("aevalsrc='{}':s=48000:d=5", c.channels), "-c:a",
                              "pcm_f32le", recording.string()});
    auto readings = measure_momentary_loudness(recording, {});
    ASSERT_TRUE(readings.has_value()) << readings.error();
    EXPECT_EQ(readings->channel_layout, c.layout) << c.name;
    ASSERT_EQ(readings->heard.size(), readings->mono.size()) << c.name;
    ASSERT_GT(readings->heard.size(), 40U) << c.name;
    // Past the first window, which covers less than 400 ms.
    const double heard = readings->heard[20];
    const double mono = readings->mono[20];
    if (c.mono_minus_heard < -100.0) {
      EXPECT_LE(mono, -70.0) << c.name;
    } else {
      EXPECT_NEAR(mono - heard, c.mono_minus_heard, 0.11) << c.name;
    }
  }
}

TEST(MomentaryLoudness, AStopRequestEndsTheAnalysisAsCancelled) {
  test_support::TempDir dir;
  const fs::path recording = test_support::make_tone(dir.path() / "tone.wav", 5.0, 16000);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(measure_momentary_loudness(recording, stop.get_token()).error(), "Cancelled");
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
