// Cut candidates of a recording: silencedetect and astats readings, coverage of the
// ideal cut points, the energy fallback and the merge; on lines given here and on real
// audio made with ffmpeg.
#include "commands/transcription_core/chunk_boundaries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/transcription_core/energy_dips.hpp"
#include "commands/transcription_core/log_target.hpp"
#include "media/tool_output.hpp"
#include "printers.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::make_media;

// Stands for a frame whose level is reported as -inf. It compares equal to itself, so such samples
// can be checked with plain equality.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Split output that lives as long as the expression that reads its lines.
struct Output {
  // The lines are string views, so they may only be read while this object lives. Parsing inside
  // the same full expression is fine because the parsers return plain numbers, but a line kept
  // past that expression would dangle.
  explicit Output(std::string_view text) { media::split_tool_output(text, split); }
  media::ToolOutputLines split;
};

TEST(ToolOutput, SplitsAtLineFeedsOnly) {
  // The carriage return directly before a line feed goes with it, while the one between b and c
  // stays in its line. Text after the last line feed still counts as a line.
  EXPECT_EQ(Output("a\r\nb\rc\nlast").split.lines, (std::vector<std::string_view>{"a", "b\rc", "last"}));
  EXPECT_EQ(Output("one\n").split.lines, std::vector<std::string_view>{"one"});
  // A line feed ends a line and does not open another: two of them give two empty lines, not
  // three.
  EXPECT_EQ(Output("\n\n").split.lines, (std::vector<std::string_view>{"", ""}));
  EXPECT_TRUE(Output("").split.lines.empty());
  // Invalid bytes are replaced before anything is read.
  EXPECT_EQ(Output("x\xFFy").split.lines, std::vector<std::string_view>{"x\xEF\xBF\xBDy"});
}

// One report text and the exact ranges it must give.
struct SilenceCase {
  const char* name;
  const char* output;
  std::vector<SilenceRange> ranges;
};

// The cases fix how starts and ends pair up: one start waits at a time, and an end uses it up even
// when no range results. In the last pairing case, start 5 meets end 2, which gives nothing, and
// end 6 then finds no start waiting. Numbers may have leading spaces, a sign or an exponent, so "
// 7e1 " reads as 70.
const SilenceCase kSilenceCases[] = {
    {"PairsInOrder",
     "[silencedetect @ 0x1] silence_start: 2.5\n[silencedetect @ 0x1] silence_end: 3.75 | silence_duration: 1.25\n"
     "[silencedetect @ 0x1] silence_start: 9\n[silencedetect @ 0x1] silence_end: 10 | silence_duration: 1\n",
     {{2.5, 3.75}, {9.0, 10.0}}},
    {"ALaterStartReplacesAWaitingOne",
     "silence_start: 12.5\nsilence_start: 14.0\nsilence_end: 15.0 | silence_duration: 1\n",
     {{14.0, 15.0}}},
    {"AnEndWithoutStartAndAStartWithoutEndAreDropped",
     "silence_end: 1.0 | silence_duration: 1\nsilence_start: 3\nsilence_end: 4\nsilence_start: 20\n",
     {{3.0, 4.0}}},
    {"AnUnreadableEndKeepsTheStartForTheNextEnd",
     "silence_start: 5\nsilence_end: oops | x\nsilence_end: 6.5\n",
     {{5.0, 6.5}}},
    {"AnUnreadableStartChangesNothing", "silence_start: 1\nsilence_start: x\nsilence_end: 2\n", {{1.0, 2.0}}},
    // A progress report ended by a lone carriage return does not hide the marker.
    {"MarkersAnywhereInALine",
     "size=N/A time=00:00:01.00 bitrate=N/A\r[silencedetect @ 0x2] silence_start: 0.5\r\n"
     "frame progress\r[silencedetect @ 0x2] silence_end: 1.25 | silence_duration: 0.75\n",
     {{0.5, 1.25}}},
    {"StartValueStopsAtTheFirstOtherCharacter", "silence_start: -0.01abc\nsilence_end:   7e1 \n", {{-0.01, 70.0}}},
    // A start line is not looked at for an end.
    {"AStartLineIsNoEndLine", "silence_start: 1 silence_end: 2\nsilence_end: 3\n", {{1.0, 3.0}}},
    {"AnEndBeforeItsStartEndsThePairWithoutARange", "silence_start: 5\nsilence_end: 2\nsilence_end: 6\n", {}},
    {"NothingReported", "Output #0, null, to 'pipe:':\n", {}},
};

TEST(SilenceDetection, ReadsRangesFromTheFilterReport) {
  for (const SilenceCase& c : kSilenceCases) {
    SCOPED_TRACE(c.name);
    // Exact equality works here because the expected literals and the parsed text name the same
    // decimal numbers.
    EXPECT_EQ(parse_silence_ranges(Output(c.output).split.lines), c.ranges);
  }
}

// A time beyond a double's range reads as infinity; it is no time, and the one waiting
// stays, so no range or sample ever carries it.
TEST(SilenceDetection, TimesBeyondTheRangeOfADoubleAreUnreadable) {
  // Four hundred nines lie far above the largest double, about 1.8e308.
  const std::string huge(400, '9');
  // Start 1 waits, the huge start does not replace it and the huge end does not use it up, so end
  // 2 still closes the range 1 to 2.
  const std::string silence = "silence_start: 1\nsilence_start: " + huge + "\nsilence_end: " + huge +
                              "\nsilence_end: 2 | silence_duration: 1\n";
  EXPECT_EQ(parse_silence_ranges(Output(silence).split.lines), (std::vector<SilenceRange>{{1.0, 2.0}}));
  // The same rule for samples: 0.5 stays the waiting time and takes the level -20.
  const std::string energy = "pts_time:0.5\npts_time:" + huge + "\nlavfi.astats.Overall.RMS_level=-20\n";
  EXPECT_EQ(parse_energy_samples(Output(energy).split.lines), (std::vector<EnergySample>{{0.5, -20.0}}));
}

TEST(EnergyDips, ReadsFrameTimesWithTheLevelThatFollows) {
  // A level uses up the waiting time, as a silence end uses up a start, but only if it can be
  // read: "nonsense" leaves 0.192 waiting, and the next level, -12 with spaces around it, is
  // paired with it. A level of -inf is a valid reading and is kept.
  const auto samples =
      parse_energy_samples(Output("[Parsed_ametadata_1 @ 0x5] frame:0    pts:0       pts_time:0\n"
                                  "[Parsed_ametadata_1 @ 0x5] lavfi.astats.Overall.RMS_level=-20.5\n"
                                  "[Parsed_ametadata_1 @ 0x5] frame:1    pts:1024    pts_time:0.064\n"
                                  "[Parsed_ametadata_1 @ 0x5] lavfi.astats.Overall.RMS_level=-inf\n"
                                  "lavfi.astats.Overall.RMS_level=-30\n"  // no time waiting: ignored
                                  "pts_time:0.128\npts_time:0.192\n"      // the later time replaces the earlier
                                  "lavfi.astats.Overall.RMS_level=nonsense\n"
                                  "lavfi.astats.Overall.RMS_level= -12 \n")
                               .split.lines);
  EXPECT_EQ(samples, (std::vector<EnergySample>{{0.0, -20.5}, {0.064, -kInf}, {0.192, -12.0}}));
}

// Frames every 0.1 s at -20 dB, with the given frames set lower.
std::vector<EnergySample> energy_levels(std::size_t count, std::vector<std::pair<std::size_t, double>> low) {
  // Frame i lies at i * 0.1 s, so frame 100 is at 10.0 s. Each index in the low list must be below
  // count, since it is used unchecked.
  std::vector<EnergySample> samples;
  for (std::size_t i = 0; i < count; ++i) samples.push_back({static_cast<double>(i) * 0.1, -20.0});
  for (auto [index, level] : low) samples[index].rms_level = level;
  return samples;
}

// Samples built by energy_levels and the dips expected in them, each reaching from its first
// frame's time to 0.1 s past its last.
struct DipCase {
  const char* name;
  std::vector<EnergySample> samples;
  std::vector<SilenceRange> dips;
};

TEST(EnergyDips, FindsFramesClearlyBelowTheirSurroundings) {
  // Frames 100 and 103 give dips 10.0 to 10.1 and 10.3 to 10.4; the gap of 0.2 s is small enough
  // to join them into 10.0 to 10.4. With frame 106 instead, the gap is 0.5 s and both stay.
  std::vector<EnergySample> spaced = energy_levels(300, {{100, -40.0}, {103, -40.0}});
  std::vector<EnergySample> apart = energy_levels(300, {{100, -40.0}, {106, -40.0}});
  // The drop must reach 8 dB: -27.9 is only 7.9 below the -20 around it. A deep frame also yields
  // to a lower one nearby, so -41 at frame 103 wins over -40 at frame 100, whereas equal levels
  // both count. One -inf frame pulls the average around it down to -inf, and nothing can lie below
  // that, so even the -60 ten frames later is not found.
  const DipCase cases[] = {
      {"ExactlyOneHundredSamplesAreTooFew", energy_levels(100, {{50, -60.0}}), {}},
      {"OneHundredAndOneGiveTheMiddleOne", energy_levels(101, {{50, -60.0}}), {{5.0, 5.1}}},
      {"CloseDipsJoin", spaced, {{10.0, 10.4}}},
      {"DipsHalfASecondApartStayApart", apart, {{10.0, 10.1}, {10.6, 10.7}}},
      {"NotLowEnough", energy_levels(200, {{100, -27.9}}), {}},
      {"NotTheLowestAround", energy_levels(200, {{100, -40.0}, {103, -41.0}}), {{10.3, 10.4}}},
      {"MinusInfinityInTheWindowHidesEverything", energy_levels(200, {{100, -kInf}, {110, -60.0}}), {}},
  };
  for (const DipCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dips = find_energy_dips(c.samples, energy_drop_db);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(dips.size(), c.dips.size());
    for (std::size_t i = 0; i < dips.size(); ++i) {
      // Frame times are multiples of 0.1, which a double cannot hold exactly, so they are compared
      // with a small margin.
      EXPECT_NEAR(dips[i].start, c.dips[i].start, 1e-9);
      EXPECT_NEAR(dips[i].end, c.dips[i].end, 1e-9);
    }
  }
}

// Candidates and a recording length, with the share of ideal cut points they must cover, from 0 to
// 1.
struct CoverageCase {
  const char* name;
  std::vector<SilenceRange> ranges;
  double duration;
  double overlap;
  double coverage;
};

// With 300 s chunks, 600 s has one ideal cut at 300. A candidate centred at 295 covers it fully,
// one at 310 counts half, and one at 340 is too far off. For 900 s the cuts are 300 and 600; a
// candidate centred at 599 serves only the second, which gives 0.5. With nothing to cut the result
// is 1, so no fallback is called for, but 300.0001 s is already past one chunk and scores 0
// without candidates.
const CoverageCase kCoverageCases[] = {
    {"CentredJustBeforeTheCutCountsTwice", {{294.0, 296.0}}, 600.0, 0.0, 1.0},
    {"CentredJustAfterCountsOnce", {{309.0, 311.0}}, 600.0, 0.0, 0.5},
    {"TooFarAway", {{339.0, 341.0}}, 600.0, 0.0, 0.0},
    {"NoLongerThanOneChunk", {}, 300.0, 0.0, 1.0},
    {"OneChunkAfterRoundingUp", {}, 300.0001, 0.0, 0.0},
    {"NoCandidates", {}, 900.0, 0.0, 0.0},
    {"TwoCutsHalfCovered", {{598.0, 600.0}}, 900.0, 0.0, 0.5},
    {"OverlapWidensTheBeforeWindow", {{262.0, 264.0}}, 600.0, 10.0, 0.5},
    {"NotANumberDurationIsNoCut", {}, std::nan(""), 0.0, 1.0},
};

TEST(ChunkBoundaries, CoverageOfTheIdealCutPoints) {
  for (const CoverageCase& c : kCoverageCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(silence_coverage(c.ranges, c.duration, 300.0, c.overlap, coverage_window_secs), c.coverage);
  }
}

// Candidates up to half a second apart become one: 11.0 to 11.5 is joined, 11.0 to 11.6 is not.
// The first input is out of order, so joining has to come after sorting.
TEST(ChunkBoundaries, MergeSortsByStartAndJoinsCloseCandidates) {
  EXPECT_EQ(merge_boundary_candidates({{11.5, 12.0}, {10.0, 11.0}}), (std::vector<SilenceRange>{{10.0, 12.0}}));
  EXPECT_EQ(merge_boundary_candidates({{10.0, 11.0}, {11.6, 12.0}}),
            (std::vector<SilenceRange>{{10.0, 11.0}, {11.6, 12.0}}));
  // A range inside another keeps the larger end.
  EXPECT_EQ(merge_boundary_candidates({{10.0, 20.0}, {12.0, 13.0}, {30.0, 31.0}}),
            (std::vector<SilenceRange>{{10.0, 20.0}, {30.0, 31.0}}));
  EXPECT_TRUE(merge_boundary_candidates({}).empty());
}

class ChunkBoundariesOnAudio : public ::testing::Test {
 protected:
  // The capture is a single instance shared by the tests, so lines left by an earlier one would
  // shift the positions and counts checked below.
  void SetUp() override { LogCapture::instance().clear(); }
  // Only the lines logged under this target, in the order they were written.
  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }
  test_support::TempDir dir;
};

TEST_F(ChunkBoundariesOnAudio, ShortAudioKeepsItsSilencesAsReported) {
  const fs::path audio = dir.path() / "gaps.wav";
  // Tone, a second of silence at 3 s, tone, a second and a half of silence at 7.5 s, tone.
  make_media({"-f", "lavfi", "-i",
              "aevalsrc=exprs='if(between(t,3,4)+between(t,7.5,9),0,0.5*sin(2*PI*440*t))':s=16000:d=12", "-ac", "1",
              audio.string()});
  // Twelve seconds fit in one chunk, so coverage is complete whatever is found and the energy pass
  // does not run. That is why exactly five log lines follow.
  const auto ranges = detect_chunk_boundaries(audio.string(), 12.0, TranscriptionConfig{});
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_NEAR(ranges[0].start, 3.0, 0.05);
  EXPECT_NEAR(ranges[0].end, 4.0, 0.05);
  EXPECT_NEAR(ranges[1].start, 7.5, 0.05);
  EXPECT_NEAR(ranges[1].end, 9.0, 0.05);

  const auto lines = log();
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DEBUG [Sub:VAD] Detecting silence (threshold: -35dB, min_duration: 0.3s)");
  // The rest of this line is ffmpeg's own output, which differs between installations, so only the
  // prefix is fixed.
  EXPECT_TRUE(lines[1].starts_with("DEBUG [Sub:VAD] FFmpeg stderr: ")) << lines[1];
  EXPECT_EQ(lines[2], "DEBUG [Sub:VAD] Found 2 silence_start, 2 silence_end in stderr");
  EXPECT_EQ(lines[3], "DEBUG [Sub:VAD] Detected 2 silence ranges");
  EXPECT_EQ(lines[4], "INFO [Sub:VAD] Silence detection complete");
}

// A volume of 0.3 is a drop of about 10.5 dB, more than the 8 dB the energy pass asks for. The
// silence pass finds nothing, which leaves coverage at 0 and starts the fallback.
TEST_F(ChunkBoundariesOnAudio, ATooQuietRecordingFallsBackToEnergyDips) {
  const fs::path audio = dir.path() / "long.wav";
  // Ten minutes of tone without a silence, but with short drops in level before each
  // ideal cut point (300 s and 600 s), not quiet enough to count as silences.
  make_media({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000:duration=610", "-af",
              "volume=enable='between(t,298,298.3)+between(t,598,598.3)':volume=0.3", "-ac", "1", audio.string()});
  const auto ranges = detect_chunk_boundaries(audio.string(), 610.0, TranscriptionConfig{});
  ASSERT_EQ(ranges.size(), 2u) << ::testing::PrintToString(ranges) << ::testing::PrintToString(log());
  // The bounds leave some room around 298 to 298.3 because a dip is reported in whole frames,
  // which need not line up with the edges of the drop.
  EXPECT_GT(ranges[0].start, 297.8);
  EXPECT_LT(ranges[0].end, 298.6);
  EXPECT_GT(ranges[1].start, 597.8);
  EXPECT_LT(ranges[1].end, 598.6);

  const auto lines = log();
  // These lines are searched for instead of indexed, so other log lines between them do not
  // matter.
  EXPECT_NE(std::ranges::find(lines, "INFO [Sub:VAD] Low coverage (0.0%), running energy dip detection"), lines.end());
  EXPECT_NE(std::ranges::find(lines, "DEBUG [Sub:Energy] Detecting energy dips (threshold: 8dB below average)"),
            lines.end());
  // Both drops end shortly before their cut points, 300 and 600, so each cut is fully covered.
  EXPECT_EQ(lines.back(), "INFO [Sub:VAD] After energy dip fallback: 2 candidates, coverage 100.0%");
}

TEST_F(ChunkBoundariesOnAudio, AnUnreadableFileCostsTheCandidatesNotTheJob) {
  // The length is passed in, not read from the file, so 900 s still asks for cuts. Both the
  // silence pass and the energy pass run on the missing file, and the result is an empty list, not
  // an error.
  const auto ranges = detect_chunk_boundaries((dir.path() / "missing.wav").string(), 900.0, TranscriptionConfig{});
  EXPECT_TRUE(ranges.empty());
  const auto lines = log();
  // ffmpeg ran and failed: nothing was read, and that is no warning.
  for (const auto& line : lines) EXPECT_FALSE(line.starts_with("WARN")) << line;
  // The last line shows that the fallback was tried as well and ended without candidates.
  EXPECT_EQ(lines.back(), "INFO [Sub:VAD] After energy dip fallback: 0 candidates, coverage 0.0%");
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
