// Joining chunk transcripts into one timeline, and segments made from words.
#include "commands/transcription_core/chunk_merge.hpp"

#include <gtest/gtest.h>

#include "commands/transcription_core/chunk_results.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "commands/transcription_core/word_grouping.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::transcription_core {
namespace {

using model::WhisperSegment;
using model::WhisperWord;
using test_support::LogCapture;

std::vector<std::string> texts(const std::vector<WhisperWord>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) out.push_back(w.word);
  return out;
}

// Words of 0.4 s every 0.5 s from `from`, named prefix + number.
std::vector<WhisperWord> spoken(double from, std::size_t count, const std::string& prefix) {
  std::vector<WhisperWord> words;
  for (std::size_t i = 0; i < count; ++i) {
    const double start = from + 0.5 * static_cast<double>(i);
    words.push_back({start, start + 0.4, prefix + std::to_string(i)});
  }
  return words;
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::instance().clear(); }
  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }
};

TEST_F(MergeTest, NothingAndOneChunkComeBackAsGiven) {
  const MergedTranscript none = merge_chunk_transcripts({}, 0.0);
  EXPECT_TRUE(none.segments.empty() && none.words.empty());
  // Out of order on purpose: a single chunk is not sorted.
  ChunkTranscript only{{{5.0, 6.0, "b"}, {1.0, 2.0, "a"}}, 0, 0.0, 300.0, {{5.0, 5.5, "b"}, {1.0, 1.5, "a"}}};
  const MergedTranscript one = merge_chunk_transcripts({only}, 0.0);
  EXPECT_EQ(one.segments, only.segments);
  EXPECT_EQ(one.words, only.words);
  EXPECT_TRUE(log().empty());
}

TEST_F(MergeTest, WithoutOverlapALaterChunkReplacesEverythingFromItsStart) {
  ChunkTranscript first{{}, 0, 0.0, 300.0, spoken(0.0, 600, "a")};  // words up to 299.5 s
  for (double t = 0.0; t < 300.0; t += 10.0) first.segments.push_back({t, t + 9.5, "s"});
  ChunkTranscript second{{{297.0, 305.0, "t0"}, {305.0, 312.0, "t1"}}, 1, 297.0, 600.0, spoken(297.0, 20, "b")};

  const MergedTranscript merged = merge_chunk_transcripts({first, second}, 0.0);
  // 594 words and 30 segments of the first start before 297 s (segment 290-299.5 does).
  ASSERT_EQ(merged.words.size(), 594u + 20u);
  EXPECT_EQ(merged.words[593].word, "a593");
  EXPECT_EQ(merged.words[594].word, "b0");
  ASSERT_EQ(merged.segments.size(), 30u + 2u);
  EXPECT_EQ(merged.segments[30].text, "t0");
  EXPECT_EQ(log(), std::vector<std::string>{"DEBUG [Sub:Merge] Final: 32 segments, 614 words"});
}

TEST_F(MergeTest, AnAlignedOverlapCutsInTheMiddleOfTheSharedWords) {
  // The previous chunk heard "x" and w0..w9 in the overlap 100-105 s; the next one heard
  // the same ten words a little later, then more.
  ChunkTranscript first{
      {{90.0, 99.9, "before"}, {100.0, 102.0, "w0-w3"}, {102.5, 105.0, "w5-w9"}}, 0, 0.0, 105.0, {{99.0, 99.4, "x"}}};
  const auto shared = spoken(100.0, 10, "w");
  first.words.insert(first.words.end(), shared.begin(), shared.end());
  ChunkTranscript second{{{100.1, 104.9, "w0-w9 again"}, {105.2, 107.0, "after"}}, 1, 100.0, 400.0, {}};
  for (std::size_t i = 0; i < 10; ++i) {
    const double start = 100.1 + 0.5 * static_cast<double>(i);
    second.words.push_back({start, start + 0.4, "w" + std::to_string(i)});
  }
  second.words.push_back({105.2, 105.6, "after"});

  const MergedTranscript merged = merge_chunk_transcripts({second, first}, 5.0);  // order by start
  EXPECT_EQ(texts(merged.words),
            (std::vector<std::string>{"x", "w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "after"}));
  // w0..w4 are the previous chunk's; w4 of the next chunk (102.1 s) starts before that one
  // ends (102.4 s) and is dropped, w5 (102.6 s) is the next chunk's.
  EXPECT_DOUBLE_EQ(merged.words[5].start, 102.0);
  EXPECT_DOUBLE_EQ(merged.words[6].start, 102.6);
  // Segments are cut where the cut word starts (102.5 s): the next chunk's first segment
  // starts inside the overlap before the last kept segment's end and is dropped.
  ASSERT_EQ(merged.segments.size(), 3u);
  EXPECT_EQ(merged.segments[0].text, "before");
  EXPECT_EQ(merged.segments[1].text, "w0-w3");
  EXPECT_EQ(merged.segments[2].text, "after");
  EXPECT_EQ(log(),
            (std::vector<std::string>{"DEBUG [Sub:Merge] Overlap [100.0s-105.0s]: 10 matches, cut at word 6, seg 2",
                                      "DEBUG [Sub:Merge] Final: 3 segments, 12 words"}));
}

TEST_F(MergeTest, WithoutTwoMatchesTheCutFallsInTheMiddle) {
  ChunkTranscript first{{}, 0, 0.0, 105.0, spoken(100.0, 6, "p")};
  ChunkTranscript second{{}, 1, 100.0, 400.0, spoken(100.2, 4, "q")};
  second.words[2].word = "p2";  // one equal text at most, at any shift
  const MergedTranscript merged = merge_chunk_transcripts({first, second}, 5.0);
  // The cut falls at the previous overlap word 3 of 6: p0..p2 stay (ending 101.4 s).
  EXPECT_EQ(texts(merged.words), (std::vector<std::string>{"p0", "p1", "p2", "q3"}));
  EXPECT_EQ(log().front(), "DEBUG [Sub:Merge] Overlap [100.0s-105.0s]: 0 matches, cut at word 3, seg 0");
}

TEST_F(MergeTest, ChunksAreMergedInOrderOfTheirStart) {
  ChunkTranscript a{{{0.0, 1.0, "a"}}, 0, 0.0, 300.0, {{0.0, 1.0, "a"}}};
  ChunkTranscript b{{{300.0, 301.0, "b"}}, 1, 300.0, 600.0, {{300.0, 301.0, "b"}}};
  ChunkTranscript c{{{600.0, 601.0, "c"}}, 2, 600.0, 900.0, {{600.0, 601.0, "c"}}};
  const MergedTranscript merged = merge_chunk_transcripts({c, a, b}, 0.0);
  EXPECT_EQ(texts(merged.words), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(merged.segments, (std::vector<WhisperSegment>{{0.0, 1.0, "a"}, {300.0, 301.0, "b"}, {600.0, 601.0, "c"}}));
}

// A chunk's copy starts where its first packet begins, which may lie before the planned
// start: the times heard in it are moved by where its sound was measured to begin, and
// only a chunk whose start was not measured falls back to the planned one.
TEST_F(MergeTest, ChunkRepliesAreMovedByTheMeasuredStartOfTheirFile) {
  const model::WhisperVerboseJson heard{" one two", std::vector<WhisperSegment>{{0.5, 2.0, " one two"}},
                                        std::vector<WhisperWord>{{1.0, 1.5, " one"}, {1.5, 2.0, " two"}}, "en"};
  const std::vector<ChunkAudioFile> files = {
      {"/tmp/chunk_0.m4a", {0, 0.0, 30.0}, 0.0},
      // Measured a quarter of a second before its planned start.
      {"/tmp/chunk_1.m4a", {1, 29.0, 60.0}, 28.75},
      {"/tmp/chunk_2.m4a", {2, 59.0, 90.0}, std::nullopt},
  };
  const std::vector<ChunkTranscriptionEntry> entries = {{0, heard}, {1, heard}, {2, heard}};
  const CollectedChunks collected = collect_chunk_transcripts(entries, files);
  ASSERT_EQ(collected.transcripts.size(), 3u);
  const struct {
    double moved_by;
    double planned_start;
  } expected[] = {{0.0, 0.0}, {28.75, 29.0}, {59.0, 59.0}};
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const ChunkTranscript& transcript = collected.transcripts[k];
    const double by = expected[k].moved_by;
    EXPECT_EQ(transcript.chunk_index, k);
    EXPECT_EQ(transcript.start, expected[k].planned_start);
    EXPECT_EQ(transcript.words, (std::vector<WhisperWord>{{by + 1.0, by + 1.5, " one"}, {by + 1.5, by + 2.0, " two"}}));
    EXPECT_EQ(transcript.segments, (std::vector<WhisperSegment>{{by + 0.5, by + 2.0, " one two"}}));
  }
  EXPECT_TRUE(collected.failed_indexes.empty());
}

struct GroupingCase {
  const char* name;
  std::vector<WhisperWord> words;
  std::vector<WhisperSegment> segments;
};

TEST(WordGrouping, ClosesAtPausesLengthAndSize) {
  const std::string forty(40, 'x');
  const GroupingCase cases[] = {
      {"Nothing", {}, {}},
      {"APauseOfExactlyHalfASecondStays", {{1.0, 1.5, " a"}, {2.0, 2.5, " b"}}, {{1.0, 2.5, " a b"}}},
      {"ALongerPauseCloses", {{1.0, 1.49, " a"}, {2.0, 2.5, " b"}}, {{1.0, 1.49, " a"}, {2.0, 2.5, " b"}}},
      {"EightSecondsExactlyStay", {{0.0, 4.0, "a"}, {4.0, 8.0, "b"}}, {{0.0, 8.0, "ab"}}},
      {"MoreThanEightClose", {{0.0, 4.0, "a"}, {4.0, 8.25, "b"}}, {{0.0, 4.0, "a"}, {4.0, 8.25, "b"}}},
      // 40 + 40 bytes is not more than 80: the third word still joins; 81 closes.
      {"EightyBytesStillTakeAWord", {{0, 1, forty}, {1, 2, forty}, {2, 3, "z"}}, {{0, 3, forty + forty + "z"}}},
      {"EightyOneBytesClose",
       {{0, 1, forty}, {1, 2, forty + "y"}, {2, 3, "z"}},
       {{0, 2, forty + forty + "y"}, {2, 3, "z"}}},
  };
  for (const GroupingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcription_group_words(c.words), c.segments);
  }
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
