// Where a copied chunk's sound begins: an MP3 made as the program prepares audio (16 kHz
// mono) with clicks at known times over quiet noise, cut where the plan would cut it. The
// click heard in the chunk, moved by the measured start, lands on its true time to the
// sample; moved by the planned start it lands up to a frame late.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "commands/transcription_core/chunk_audio_start.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "runtime/process.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;

constexpr double kFirstClick = 0.25;  // then one every second
constexpr double kSample = 1.0 / 16000.0;

// The time of the first click in a file, by its first loud sample.
std::optional<double> first_click(const fs::path& file) {
  auto ffmpeg = utils::get_ffmpeg_path();
  if (!ffmpeg) return std::nullopt;
  auto run = runtime::run_process(runtime::ProcessCommand{
      *ffmpeg, {"-v", "error", "-i", file.string(), "-ac", "1", "-ar", "16000", "-f", "s16le", "-"}, std::nullopt});
  if (!run || !run->succeeded()) return std::nullopt;
  std::vector<std::int16_t> samples(run->stdout_text.size() / 2);
  std::memcpy(samples.data(), run->stdout_text.data(), samples.size() * 2);
  for (std::size_t n = 0; n < samples.size(); ++n) {
    if (std::abs(samples[n]) > 12000) return static_cast<double>(n) * kSample;
  }
  return std::nullopt;
}

// The true time of the first click at or after `time`.
double click_after(double time) { return kFirstClick + std::ceil(time - kFirstClick); }

class ChunkAudioStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.path() / "prepared.mp3";
    test_support::make_media({"-f", "lavfi", "-i", "anoisesrc=d=30:c=pink:r=48000:a=0.02", "-f", "lavfi", "-i",
                              fmt::format("aevalsrc='if(lt(mod(t-{0},1),0.002),0.9,0)':s=48000:d=30", kFirstClick),
                              "-filter_complex", "amix=inputs=2:normalize=0", "-ar", "16000", "-ac", "1", "-c:a",
                              "libmp3lame", "-b:a", "64k", source_.string()});
  }
  test_support::TempDir dir_;
  fs::path source_;
};

TEST_F(ChunkAudioStartTest, TheMeasuredStartPutsWhatTheChunkHoldsOnItsTrueTime) {
  for (const double planned : {0.0, 10.0, 10.017, 17.777, 23.456}) {
    SCOPED_TRACE(fmt::format("planned start {:.3f}", planned));
    auto chunk = split_audio_chunk(source_, AudioChunk{0, planned, planned + 4.0});
    ASSERT_TRUE(chunk.has_value()) << chunk.error();
    const std::optional<double> heard = first_click(chunk->path());
    ASSERT_TRUE(heard.has_value());
    const double truth = click_after(planned);

    const std::optional<double> start = measure_chunk_audio_start(source_, chunk->path(), planned);
    ASSERT_TRUE(start.has_value());
    EXPECT_NEAR(*start + *heard, truth, kSample);
    EXPECT_LE(*start, planned);             // a copy begins at a whole frame at or before it
    EXPECT_GT(*start, planned - 0.07);      // and never more than two frames away
  }
}

TEST_F(ChunkAudioStartTest, ThePlannedStartWouldPutTheWordsLate) {
  auto chunk = split_audio_chunk(source_, AudioChunk{0, 10.0, 14.0});
  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  const std::optional<double> heard = first_click(chunk->path());
  ASSERT_TRUE(heard.has_value());
  EXPECT_GT(10.0 + *heard - click_after(10.0), 0.005);
}

TEST_F(ChunkAudioStartTest, SilenceOrAnUnreadableChunkKeepsThePlannedStart) {
  const fs::path silence = dir_.path() / "silence.mp3";
  test_support::make_media(
      {"-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono:d=10", "-c:a", "libmp3lame", "-b:a", "64k", silence.string()});
  auto chunk = split_audio_chunk(silence, AudioChunk{0, 3.0, 6.0});
  ASSERT_TRUE(chunk.has_value()) << chunk.error();
  EXPECT_EQ(measure_chunk_audio_start(silence, chunk->path(), 3.0), std::nullopt);
  EXPECT_EQ(measure_chunk_audio_start(source_, dir_.path() / "missing.mp3", 3.0), std::nullopt);
}

TEST_F(ChunkAudioStartTest, SplittingThePlanMeasuresEveryChunk) {
  const std::vector<AudioChunk> plan = {{0, 0.0, 10.0}, {1, 9.5, 20.0}, {2, 19.983, 30.0}};
  auto split = split_audio_chunks(source_, plan, {});
  ASSERT_TRUE(split.has_value()) << split.error();
  ASSERT_EQ(split->chunks.size(), plan.size());
  for (const ChunkAudioFile& file : split->chunks) {
    SCOPED_TRACE(file.chunk.index);
    ASSERT_TRUE(file.audio_start.has_value());
    const std::optional<double> heard = first_click(file.path);
    ASSERT_TRUE(heard.has_value());
    EXPECT_NEAR(file.timeline_offset() + *heard, click_after(file.chunk.start), kSample);
  }
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
