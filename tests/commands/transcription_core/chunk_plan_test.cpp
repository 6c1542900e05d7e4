// Chunk planning over silences, and the ffmpeg copy of a planned chunk from real audio.
#include "commands/transcription_core/chunk_plan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <stop_token>

#include <fmt/format.h>

#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "fakes/scoped_env.hpp"
#include "media/media_probe.hpp"
#include "printers.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/writer_mark.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;

// One row of the planning table. The duration, silences and overlap go in, and the resulting
// vector is compared whole with the plan, so a row pins the number of pieces, their order, and the
// index, start and end of each.
struct PlanCase {
  const char* name;
  double duration;
  std::vector<SilenceRange> silences;
  std::uint32_t overlap;
  std::vector<AudioChunk> plan;
};

// Expected times follow from 300 s pieces, a 30 s search either side of the ideal cut and a 90 s
// minimum remainder. In TheNearestMidpointWins the midpoints 291 and 307 lie 9 s and 7 s from 300,
// so the cut is 307; the next ideal is 607, and the 93 s left still make a piece. With 350 s only
// 50 s would remain, so they join the piece before. In the crossing case the midpoint 270 is in
// reach, but the range begins at 250, outside the interval. Zero duration still gives one empty
// piece, NaN none.
const PlanCase kPlanCases[] = {
    {"ExactlyOneChunk", 300.0, {}, 0, {{0, 0.0, 300.0}}},
    {"AShortRemainderJoinsTheLastPiece", 350.0, {}, 0, {{0, 0.0, 350.0}}},
    {"ARemainderOfExactlyThirtyPercentIsAPiece", 390.0, {}, 0, {{0, 0.0, 300.0}, {1, 300.0, 390.0}}},
    {"NoSilencesCutsAtTheIdealPoints",
     1000.0,
     {},
     0,
     {{0, 0.0, 300.0}, {1, 300.0, 600.0}, {2, 600.0, 900.0}, {3, 900.0, 1000.0}}},
    {"TheLastPieceMayRunLong",
     1250.0,
     {},
     0,
     {{0, 0.0, 300.0}, {1, 300.0, 600.0}, {2, 600.0, 900.0}, {3, 900.0, 1250.0}}},
    {"TheNearestMidpointWins",
     700.0,
     {{290.0, 292.0}, {305.0, 309.0}},
     0,
     {{0, 0.0, 307.0}, {1, 307.0, 607.0}, {2, 607.0, 700.0}}},
    {"ATieGoesToTheFirstInTheList",
     700.0,
     {{309.0, 311.0}, {289.0, 291.0}},
     0,
     {{0, 0.0, 310.0}, {1, 310.0, 610.0}, {2, 610.0, 700.0}}},
    {"ATieTheOtherWayRound",
     700.0,
     {{289.0, 291.0}, {309.0, 311.0}},
     0,
     {{0, 0.0, 290.0}, {1, 290.0, 590.0}, {2, 590.0, 700.0}}},
    {"ASilenceCrossingTheSearchIntervalDoesNotQualify",
     700.0,
     {{250.0, 290.0}},
     0,
     {{0, 0.0, 300.0}, {1, 300.0, 600.0}, {2, 600.0, 700.0}}},
    {"ALaterPieceStartsAtAQuietPointBeforeTheCut",
     1000.0,
     {{596.0, 598.0}, {599.0, 601.0}},
     0,
     {{0, 0.0, 300.0}, {1, 300.0, 600.0}, {2, 597.0, 900.0}, {3, 900.0, 1000.0}}},
    {"AQuietRangeEndingAfterTheCutIsNoStart",
     1000.0,
     {{596.0, 601.0}, {599.0, 601.0}},
     0,
     {{0, 0.0, 300.0}, {1, 300.0, 600.0}, {2, 600.0, 900.0}, {3, 900.0, 1000.0}}},
    {"OverlapStartsLaterPiecesEarlier",
     1000.0,
     {},
     10,
     {{0, 0.0, 300.0}, {1, 290.0, 600.0}, {2, 590.0, 900.0}, {3, 890.0, 1000.0}}},
    {"OverlapCountsTowardsOnePiece", 305.0, {}, 10, {{0, 0.0, 305.0}}},
    {"NoDuration", 0.0, {}, 0, {{0, 0.0, 0.0}}},
    {"NotANumber", std::nan(""), {}, 0, {}},
};

TEST(ChunkPlan, CutsNearQuietRangesAndStartsAtQuietPoints) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.name);
    TranscriptionConfig config;
    // Only the overlap varies between rows; piece length and the other settings stay at the
    // defaults of TranscriptionConfig, so changing a default shifts the expected times above.
    config.chunk_overlap_secs = c.overlap;
    EXPECT_EQ(plan_audio_chunks(c.duration, c.silences, config), c.plan);
  }
}

TEST(ChunkPlan, EveryCutLiesWithinReachOfItsIdealPoint) {
  // Quiet ranges every 7 s: cuts move, but never more than 30 s, and pieces follow on.
  std::vector<SilenceRange> silences;
  // Midpoints fall at 3.2, 10.2, 17.2 and so on, so an ideal point inside the audio has a quiet
  // range within a few seconds and the cuts really move.
  for (double t = 3.0; t < 3600.0; t += 7.0) silences.push_back({t, t + 0.4});
  const auto plan = plan_audio_chunks(3600.0, silences, TranscriptionConfig{});
  // Even if each cut came 30 s late, ten cuts would reach 3300 s and leave one last piece, hence
  // at least 11. Stopping here on a short plan also protects the back() call below.
  ASSERT_GE(plan.size(), 11u);
  double previous_cut = 0.0;
  // The last piece is left out because it ends with the audio, not at a cut. Writing i + 1 <
  // size() avoids the unsigned wrap that size() - 1 would give for an empty plan.
  for (std::size_t i = 0; i + 1 < plan.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan[i].index, i);
    // The ideal point is 300 s after the previous actual cut, not a multiple of 300: after a cut
    // at 307 the next ideal is 607.
    EXPECT_LE(std::fabs(plan[i].end - (previous_cut + 300.0)), 30.0);
    EXPECT_GE(plan[i].end - previous_cut, 270.0);
    // A piece may begin before the previous one ends but not after it, so no audio falls between
    // two pieces. The next check limits how far back a quiet starting point may be: 5 s.
    EXPECT_LE(plan[i + 1].start, plan[i].end);
    EXPECT_GE(plan[i + 1].start, plan[i].end - 5.0);
    // Carries the cut forward rather than the next piece's start, which may lie up to 5 s earlier
    // and would shift the next ideal point.
    previous_cut = plan[i].end;
  }
  EXPECT_EQ(plan.back().end, 3600.0);
}

TEST(ChunkPlan, LogsEachCutAndTheCount) {
  // The capture is one shared instance, so lines left by earlier planning calls would otherwise
  // show up in the exact comparison.
  LogCapture::instance().clear();
  (void)plan_audio_chunks(700.0, {{305.0, 309.0}}, TranscriptionConfig{});
  // The silence from 305 to 309 has its midpoint at 307, so the first cut is a DEBUG line; the
  // second finds no silence and is logged as INFO. Log numbers count from 1 while
  // AudioChunk::index counts from 0, and two cuts make three chunks.
  EXPECT_EQ(LogCapture::instance().lines(log_target),
            (std::vector<std::string>{"DEBUG [Sub:Chunk] Chunk 1 split at 307.0s (silence point, ideal was 300.0s)",
                                      "INFO [Sub:Chunk] Chunk 2 split at 607.0s (no silence found near 607.0s)",
                                      "DEBUG [Sub:Chunk] Created 3 chunks for 700.0s audio"}));
  LogCapture::instance().clear();
  (void)plan_audio_chunks(300.0, {}, TranscriptionConfig{});
  // A plan without a cut logs nothing, not even the count.
  EXPECT_TRUE(LogCapture::instance().lines(log_target).empty());
}

TEST(ChunkPlan, NoPieceLengthPlansNothingInsteadOfForever) {
  TranscriptionConfig config;
  // With a piece length of 0 the next cut would never move forward, and an infinite duration would
  // never be reached; both must end with an empty plan.
  config.chunk_duration_secs = 0;
  EXPECT_TRUE(plan_audio_chunks(100.0, {}, config).empty());
  EXPECT_TRUE(plan_audio_chunks(INFINITY, {}, TranscriptionConfig{}).empty());
}

class ChunkSplitTest : public ::testing::Test {
 protected:
  // Chunk files are created under TMPDIR, so pointing it at a directory of this test lets
  // temp_files() list exactly what the splitter left there.
  void SetUp() override { env_.set("TMPDIR", temp_.path().string()); }

  // Directory order is unspecified, so callers compare only the number of files, emptiness or a
  // single path.
  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(temp_.path())) files.push_back(entry.path());
    return files;
  }

  // Source audio lives apart from temp_, so it is not counted among the chunk files.
  test_support::TempDir media_;
  test_support::TempDir temp_;
  fakes::ScopedEnv env_;
};

TEST_F(ChunkSplitTest, CopiesThePieceIntoAFreshTemporaryFile) {
  const fs::path tone = test_support::make_tone(media_.path() / "tone.wav", 3.0, 16000);
  auto first = split_audio_chunk(tone, AudioChunk{2, 1.0, 2.5});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(first->path().parent_path(), temp_.path());
  // The id names this process as the writer, then a fresh UUID.
  EXPECT_TRUE(std::regex_match(first->path().filename().string(),
                               std::regex("vexorant_transcribe_chunk_2_" + utils::writer_mark() +
                                          "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                          "[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.wav")))
      << first->path();
  EXPECT_NEAR(media::probe_media_info(first->path().string())->duration, 1.5, 0.05);
  // Only the owner may read and write the chunk. The mask keeps the nine ordinary permission bits
  // and drops the special ones.
  EXPECT_EQ(fs::status(first->path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A start before the file's start is read from 0; the same index gives another file.
  auto second = split_audio_chunk(tone, AudioChunk{2, -0.2, 1.0});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(first->path(), second->path());
  // From -0.2 to 1.0 would be 1.2 s; with the start raised to 0 the copy lasts 1.0 s.
  EXPECT_NEAR(media::probe_media_info(second->path().string())->duration, 1.0, 0.05);

  // Each file is its owner's: it goes when the owner does, unless kept.
  const fs::path kept = second->keep();
  // Assigning an error destroys the file object held inside, which triggers the deletion. The kept
  // path had to be taken first, because the second object is gone after the next line.
  first = std::unexpected(std::string());
  second = std::unexpected(std::string());
  EXPECT_EQ(temp_files(), std::vector<fs::path>{kept});
}

TEST_F(ChunkSplitTest, ExtensionOfTheInputElseM4a) {
  // The inputs need not exist, as only the name is examined. A dot in a directory name, a leading
  // dot or a trailing dot gives no extension, and bytes that are not UTF-8 are refused; each falls
  // back to m4a.
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/audio.wav", "wav"}, {"/a/b.c/audio", "m4a"}, {"/a/.hidden", "m4a"},
      {"x.tar.mp3", "mp3"},      {"/a/trailing.", "m4a"}, {"/a/bad.\xFF", "m4a"},
  };
  for (const auto& [input, extension] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(chunk_file_extension(input), extension);
  }
}

TEST_F(ChunkSplitTest, AFailedCopyNamesThePieceAndLeavesNothingBehind) {
  // The source does not exist, so the copy fails. The error carries the chunk's own index, 4, and
  // no text from ffmpeg.
  EXPECT_EQ(split_audio_chunk(media_.path() / "missing.mp3", AudioChunk{4, 0.0, 1.0}).error(),
            "ffmpeg chunk 4 split failed");
  EXPECT_TRUE(temp_files().empty());
}

// The copies run at the same time; what comes back is in plan order all the same.
TEST_F(ChunkSplitTest, EveryChunkOfThePlanIsCopiedAndReturnedInPlanOrder) {
  const fs::path tone = test_support::make_tone(media_.path() / "tone.wav", 6.0, 16000);
  std::vector<AudioChunk> plan;
  for (std::size_t k = 0; k < 5; ++k) plan.push_back({k, static_cast<double>(k), static_cast<double>(k) + 1.0});
  std::vector<std::size_t> told;
  // The callback receives how many copies are done so far, not which chunk finished, so the values
  // rise from 1 to 5 whatever order the copies end in. It appends to a plain vector without a lock
  // and so relies on calls that do not overlap.
  auto files = split_audio_chunks(tone, plan, {}, [&told](std::size_t copied) { told.push_back(copied); });
  ASSERT_TRUE(files.has_value()) << files.error();
  ASSERT_EQ(files->chunks.size(), plan.size());
  ASSERT_EQ(files->files.size(), plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) {
    EXPECT_EQ(files->chunks[k].chunk, plan[k]);
    // Chunk k must hold the file made for index k, which would break if results were stored in
    // order of completion.
    EXPECT_NE(files->chunks[k].path.filename().string().find(fmt::format("chunk_{}_", k)), std::string::npos);
    EXPECT_NEAR(media::probe_media_info(files->chunks[k].path.string())->duration, plan[k].end - plan[k].start, 0.05)
        << k;
  }
  EXPECT_EQ(told, (std::vector<std::size_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(temp_files().size(), plan.size());
  for (std::size_t k = 0; k < plan.size(); ++k) EXPECT_EQ(files->files[k].path(), files->chunks[k].path) << k;
  // The entries in files own what is on disk, while chunks only hold paths. Clearing the owners
  // deletes the files, so those paths are usable only as long as files is kept.
  files->files.clear();
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(ChunkSplitTest, OneFailedCopyOrAStopLeavesNoChunkBehind) {
  const fs::path tone = test_support::make_tone(media_.path() / "tone.wav", 6.0, 16000);
  // ffmpeg refuses an end before the start.
  const std::vector<AudioChunk> plan{{0, 0.0, 1.0}, {1, 1.0, 2.0}, {2, 3.0, 1.0}, {3, 3.0, 4.0}, {4, 4.0, 5.0}};
  // Chunk 2 runs from 3.0 back to 1.0. Its error stands for the whole call, and the check below
  // shows that copies of the valid chunks are removed too.
  EXPECT_EQ(split_audio_chunks(tone, plan, {}).error(), "ffmpeg chunk 2 split failed");
  EXPECT_TRUE(temp_files().empty());

  std::stop_source stop;
  // The stop is requested before the call, so the result is Cancelled although both chunks are
  // valid.
  stop.request_stop();
  EXPECT_EQ(split_audio_chunks(tone, {{0, 0.0, 1.0}, {1, 1.0, 2.0}}, stop.get_token()).error(), "Cancelled");
  EXPECT_TRUE(temp_files().empty());
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
