// The race of the segments against the one pass: when the segments stop it, and the one pass
// as an owned run that ends, gives way and tells which it did.
#include "commands/loudness_conversion/one_pass_race.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "commands/loudness_conversion/loudness_conversion.hpp"
#include "commands/loudness_conversion/road_driver.hpp"
#include "support/media_makers.hpp"
#include "support/temp_dir.hpp"
#include "utils/sidecars/sidecar_location.hpp"

namespace vexorant::commands::loudness_conversion {
namespace {

TEST(OnePassRaceTest, ThePiecesStopTheOnePassOnlyWhenClearlyFirst) {
  // An hour's recording, in seconds made by each.
  constexpr double kHour = 3600.0;
  const struct {
    const char* what;
    RaceStand stand;
    bool stopped;
  } cases[] = {
      {"twice the one pass's pace", {kHour, 500.0, 375.0, 125.0, 10.0}, true},
      {"just ahead, within the lead", {kHour, 275.0, 375.0, 125.0, 10.0}, false},
      {"behind", {kHour, 125.0, 375.0, 125.0, 10.0}, false},
      {"far ahead, but too soon to tell", {kHour, 500.0, 137.5, 125.0, 1.0}, false},
      {"nothing made yet", {kHour, 0.0, 375.0, 125.0, 10.0}, false},
      // A one pass that made nothing since (stalled on its input) never ends first.
      {"the one pass stalled", {kHour, 12.5, 125.0, 125.0, 10.0}, true},
      // Close to its end the one pass needs little more: the segments must still beat that.
      {"the one pass nearly done", {kHour, 2500.0, kHour - 12.5, 125.0, 10.0}, false},
      {"both nearly done, the segments first", {kHour, kHour - 0.125, kHour - 12.5, 125.0, 10.0}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(segments_clearly_first(c.stand), c.stopped) << c.what;
}

std::vector<std::string> one_pass_of(const std::filesystem::path& input, const std::filesystem::path& output) {
  return {"-y", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", input.string(),
          "-af", loudness_filter_chain("-23"), "-ar", "16000", "-ac", "1", output.string()};
}

TEST(OnePassRaceTest, EndsOrGivesWayAndTellsWhich) {
  test_support::TempDir dir;
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  const auto input = test_support::make_tone(dir.path() / "tone.wav", 2.0, 48000);
  {
    OnePassRace pass(*ffmpeg, one_pass_of(input, dir.path() / "done.mp3"), {});
    EXPECT_TRUE(pass.finish().succeeded);
    EXPECT_TRUE(pass.won());
    EXPECT_TRUE(pass.ended().stop_requested());
    pass.give_way();
    EXPECT_FALSE(pass.gave_way()) << "a run that ended has nothing to give";
  }
  {
    // An input nobody writes: the run waits until it is stopped.
    const std::filesystem::path fifo = dir.path() / "never.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    OnePassRace pass(*ffmpeg, one_pass_of(fifo, dir.path() / "stopped.mp3"), {});
    pass.give_way();
    EXPECT_TRUE(pass.gave_way());
    EXPECT_FALSE(pass.won());
    EXPECT_FALSE(pass.finish().succeeded);
  }
  {
    // The run's own stop token kills it too.
    const std::filesystem::path fifo = dir.path() / "never_again.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::stop_source stop;
    OnePassRace pass(*ffmpeg, one_pass_of(fifo, dir.path() / "cancelled.mp3"), stop.get_token());
    stop.request_stop();
    EXPECT_TRUE(pass.finish().cancelled);
    EXPECT_FALSE(pass.won());
  }
}

// The shipped ffmpeg behind a script that fixes the order of the race: the one pass
// starts only once a worker of the segments has started, and no worker goes on before
// `released` appears (nothing makes it: the wait ends only at its ceiling, 20 s, far later
// than the one pass of a short recording ends on a loaded machine, and soon enough that
// a race that waits for the segments after the one pass won fails in seconds). The one
// pass must win, while the segments are under way and have made nothing.
std::filesystem::path held_segments_ffmpeg(const std::filesystem::path& ffmpeg, const std::filesystem::path& dir) {
  const std::filesystem::path script = dir / "ffmpeg";
  std::ofstream(script) << fmt::format(
      "#!/bin/sh\n"
      "wait_for() {{ n=0; while [ ! -e \"$1\" ] && [ $n -lt 200 ]; do sleep 0.1; n=$((n+1)); done; }}\n"
      "case \" $* \" in\n"
      // A worker of the segments reads the gain on a second input.
      "  *' pipe:3 '*) : > '{0}/pieces_started'; wait_for '{0}/released'; : > '{0}/pieces_went_on';"
      " exec '{1}' \"$@\" ;;\n"
      "  *loudnorm=*) wait_for '{0}/pieces_started'; exec '{1}' \"$@\" ;;\n"
      "  *) exec '{1}' \"$@\" ;;\n"
      "esac\n",
      dir.string(), ffmpeg.string());
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

// Once the one pass beside the segments has made the output, it is taken, and the segments
// are stopped where they are rather than finished and taken in its place.
TEST(OnePassRaceTest, ARaceTheOnePassWinsEndsOnItWithThePiecesStopped) {
  test_support::TempDir dir;
  auto ffmpeg = utils::get_ffmpeg_path();
  ASSERT_TRUE(ffmpeg.has_value()) << ffmpeg.error();
  const auto input = test_support::make_tone(dir.path() / "tone.wav", 8.0, 48000);
  const std::filesystem::path work = dir.path() / "work";
  std::filesystem::create_directory(work);
  const std::filesystem::path held = held_segments_ffmpeg(*ffmpeg, dir.path());

  LoudnessSegmentLimits limits;
  limits.min_segment_secs = 2.0;
  limits.max_segments = 2;
  ASSERT_TRUE(limits.race_one_pass);
  const LoudnessConversionJob job{input, work / "out.mp3", "race", -23.0F, limits};
  const auto converted = drive_conversion(job, held, RecordingFacts{8.0, true}, {}, ModelGuard::trust);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  EXPECT_EQ(converted->road, ConversionRoad::one_pass_first) << road_name(converted->road);
  EXPECT_TRUE(converted->cuts.empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "pieces_started")) << "the segments never started";
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pieces_went_on")) << "the segments were not stopped";
  // The one pass's output alone: the segments' own MP3 beside it is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), std::filesystem::directory_iterator()), 1);
  EXPECT_GT(std::filesystem::file_size(job.output), 0U);
}

}  // namespace
}  // namespace vexorant::commands::loudness_conversion
