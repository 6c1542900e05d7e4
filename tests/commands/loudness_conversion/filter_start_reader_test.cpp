// The start of a recording read again in chunks, with and without reading ahead, against
// one read of the same samples.
#include "commands/loudness_conversion/filter_start_reader.hpp"

#include <gtest/gtest.h>

#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {

namespace {

namespace fs = std::filesystem;

TEST(FilterStartReaderTest, GivesWhatOneReadGivesAcrossChunksAndAtTheEnd) {
  test_support::TempDir dir;
  const fs::path input = dir.path() / "input.m4a";
  // Longer than two chunks, ending inside the third; the channels differ so that a
  // frame read out of place shows.
  test_support::make_media({"-f", "lavfi", "-i",
                            "aevalsrc='0.3*sin(2*PI*220*t)|0.2*sin(2*PI*331*t)*sin(t)':s=48000:d=65.3:c=stereo", "-c:a",
                            "aac", "-b:a", "128k", input.string()});
  const fs::path ffmpeg = *utils::get_ffmpeg_path();
  const FilterRateInput recording{input, true};
  auto whole = read_filter_samples(ffmpeg, recording, 0, 70 * static_cast<std::int64_t>(kFilterRate), {});
  ASSERT_TRUE(whole) << whole.error();
  const auto frames = static_cast<std::int64_t>(whole->size()) / 2;
  ASSERT_GT(frames, 2 * FilterStartReader::kChunk);
  ASSERT_LT(frames, 3 * FilterStartReader::kChunk);
  const auto expected = [&](std::int64_t from, std::int64_t count) {
    const std::int64_t end = std::min(from + count, frames);
    return std::vector<float>(whole->begin() + from * 2, whole->begin() + end * 2);
  };

  struct Ask {
    std::int64_t from;
    std::int64_t count;
  };
  const Ask asks[] = {
      {0, kFilterBlock},
      {kFilterBlock, kFilterBlock},
      // Across the first join of two chunks, then from inside the second.
      {FilterStartReader::kChunk - 700, kFilterBlock},
      {FilterStartReader::kChunk + 18500, kFilterBlock},
      // Across the second join, and past the end of the recording.
      {2 * FilterStartReader::kChunk - 1, 3},
      {frames - 100, kFilterBlock},
  };
  for (const bool ahead : {false, true}) {
    FilterStartReader reader(ffmpeg, recording, {});
    if (ahead) {
      reader.read_ahead(2);
    } else {
      reader.use_channels(2);
    }
    for (const Ask& ask : asks) {
      EXPECT_EQ(reader.samples(ask.from, ask.count), expected(ask.from, ask.count))
          << (ahead ? "read ahead" : "read on demand") << ", from " << ask.from;
    }
  }
}

TEST(FilterStartReaderTest, ReadsAheadNoMoreThanTheBoundAndTheLongestClimbNeed) {
  // Mono and stereo: all a two-minute climb reads; 5.1 holds one chunk at a time.
  EXPECT_EQ(FilterStartReader::chunks_read_ahead(1), 4);
  EXPECT_EQ(FilterStartReader::chunks_read_ahead(2), 4);
  EXPECT_EQ(FilterStartReader::chunks_read_ahead(6), 1);
}

TEST(FilterStartReaderTest, GivesNothingWhenTheRecordingCannotBeRead) {
  test_support::TempDir dir;
  const FilterRateInput missing{dir.path() / "missing.m4a", true};
  FilterStartReader reader(*utils::get_ffmpeg_path(), missing, {});
  reader.read_ahead(2);
  EXPECT_TRUE(reader.samples(0, kFilterBlock).empty());
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
