// The files at the edges of a burn-in: the output name that overwrites nothing, and the
// input paths of a subtask, the subtitle coming from the subtask it depends on when its
// own is blank.
#include "commands/subtitle_burn/burn_paths.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "json/io.hpp"
#include "model/subtask_io.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

using model::BurnInContainer;

// The steps build on each other: the files and the folder made along the way are what later picks
// must avoid.
TEST(PickBurnOutputPath, FirstFreeNameBesideTheVideoOrInTheFolder) {
  test_support::TempDir dir;
  const std::string media = (dir.path() / "media").string();
  std::filesystem::create_directories(media);
  const std::string talk = media + "/talk.mp4";
  // The container alone decides the extension, so an mp4 source gives an mkv name.
  EXPECT_EQ(pick_burn_output_path(talk, BurnInContainer::mkv, std::nullopt), media + "/talk.burned.mkv");
  testing::write_file(media + "/talk.burned.mkv", "");
  // A folder of blanks counts as no folder, so the name stays beside the video, where the plain
  // one is now taken and the count starts at 1.
  EXPECT_EQ(pick_burn_output_path(talk, BurnInContainer::mkv, "  "), media + "/talk.burned(1).mkv");
  std::filesystem::create_directory(media + "/talk.burned.mp4");  // a folder takes the name too
  EXPECT_EQ(pick_burn_output_path(talk, BurnInContainer::mp4, std::nullopt), media + "/talk.burned(1).mp4");
  // The blanks around a given folder are cut off. Nothing here creates "out", so a name is given
  // for a folder that does not exist yet.
  EXPECT_EQ(pick_burn_output_path(talk, BurnInContainer::mov, " \t" + dir.path().string() + "/out "),
            dir.path().string() + "/out/talk.burned.mov");
  // Only the last extension is removed: "clip.final.mov" keeps "clip.final" as its stem.
  EXPECT_EQ(pick_burn_output_path(media + "/clip.final.mov", BurnInContainer::mp4, std::nullopt),
            media + "/clip.final.burned.mp4");
  // A bare file name gets no folder put before it, while an empty path falls back to the stem
  // "video" in "./". Both look into the working directory, so the expected names must be free
  // there.
  EXPECT_EQ(pick_burn_output_path("talk.mp4", BurnInContainer::mp4, std::nullopt), "talk.burned.mp4");
  EXPECT_EQ(pick_burn_output_path("", BurnInContainer::mp4, std::nullopt), "./video.burned.mp4");
}

TEST(PickBurnOutputPath, AfterAThousandTakenNamesTheCurrentSecond) {
  test_support::TempDir dir;
  const std::string folder = dir.path().string();
  testing::write_file(folder + "/talk.burned.mp4", "");
  // With the plain name above, 1 to 999 make a thousand taken names, which uses up the counted
  // ones.
  for (int n = 1; n <= 999; ++n) testing::write_file(fmt::format("{}/talk.burned({}).mp4", folder, n), "");
  // A clock set by hand makes the seconds in the expected name exact.
  const runtime::ManualClock clock(runtime::SystemTime{std::chrono::seconds{1'700'000'123}});
  EXPECT_EQ(pick_burn_output_path(folder + "/talk.mp4", BurnInContainer::mp4, std::nullopt, clock),
            folder + "/talk.burned.1700000123.mp4");
}

// Gives each test a database with one burn-in group, to which finished subtasks can be added as
// dependencies.
class ResolveBurnInputPaths : public testing::BurnRunTest {
 protected:
  void SetUp() override {
    // This override replaces the base class's set-up, so that has to be called by hand, before the
    // database is opened.
    BurnRunTest::SetUp();
    open_database();
    exec(
        "INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) "
        "VALUES ('group-1', '/media/talk.mp4', 'subtitle_burn', 'processing', 1, 1)");
  }
  // Stores a completed subtask with the given output. The task type is "transcribe" for every kind
  // of output, so the cases below can only be told apart by the output itself. The id and the JSON
  // go into the statement unescaped, so neither may contain a single quote.
  void add_dependency(const std::string& id, const model::SubTaskOutput& output) {
    exec(
        fmt::format("INSERT INTO ai_subtasks (id, group_id, task_type, status, output, created_at) "
                    "VALUES ('{}', 'group-1', 'transcribe', 'completed', '{}', 1)",
                    id, json::write_text(output)));
  }
  // Built in memory only and never stored: just the dependency it names is looked up in the
  // database.
  static model::SubTask burn_subtask(model::SubTaskInput input, std::optional<std::string> depends_on) {
    model::SubTask subtask;
    subtask.id = "burn";
    subtask.group_id = "group-1";
    subtask.task_type = model::SubTaskType::burn_in;
    subtask.input = std::move(input);
    subtask.depends_on = std::move(depends_on);
    return subtask;
  }
};

TEST_F(ResolveBurnInputPaths, OwnPathsElseTheDependencysSubtitle) {
  add_dependency("transcribed", model::TranscriptionOutput{"/out/talk.verbose.json", "/out/talk.srt"});
  add_dependency("translated", model::TranslationOutput{"/out/talk.en.srt", "en"});
  add_dependency("transcript", model::TranscriptOutput{"/out/talk.transcript.md"});
  struct Case {
    const char* name;
    model::SubTask subtask;
    std::expected<BurnInputPaths, std::string> paths;
  };
  // Blanks count as no path, but a path that has text keeps its leading space. An output of the
  // wrong kind and a dependency that is not found give different errors. An input of another type
  // is refused even though its dependency has a subtitle to offer.
  const Case cases[] = {
      {"OwnPathKeptExactly", burn_subtask(model::SubtitleBurnInput{" /v.mp4", " /s.srt"}, "transcribed"),
       BurnInputPaths{" /v.mp4", " /s.srt"}},
      {"BlankTakesTheTranscription", burn_subtask(model::SubtitleBurnInput{"/v.mp4", "   "}, "transcribed"),
       BurnInputPaths{"/v.mp4", "/out/talk.srt"}},
      {"EmptyTakesTheTranslation", burn_subtask(model::SubtitleBurnInput{"/v.mp4", ""}, "translated"),
       BurnInputPaths{"/v.mp4", "/out/talk.en.srt"}},
      {"TranscriptIsNoSubtitle", burn_subtask(model::SubtitleBurnInput{"/v.mp4", ""}, "transcript"),
       std::unexpected(std::string("Previous task output is not a subtitle file"))},
      {"NoDependency", burn_subtask(model::SubtitleBurnInput{"/v.mp4", ""}, std::nullopt),
       std::unexpected(std::string("Failed to get input subtitle file path"))},
      {"MissingDependency", burn_subtask(model::SubtitleBurnInput{"/v.mp4", ""}, "gone"),
       std::unexpected(std::string("Failed to get input subtitle file path"))},
      {"MediaInput", burn_subtask(model::MediaInput{"/v.mp4"}, "transcribed"),
       std::unexpected(std::string("Failed to get subtitle burn-in input file paths"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares whole results, so a case fails on a wrong path, a wrong error text, or a success
    // where an error is due.
    EXPECT_EQ(resolve_burn_input_paths(app_, c.subtask), c.paths);
  }
  // The helper always sets an input, so it is cleared afterwards. Having none must end in the same
  // error as having the wrong type.
  model::SubTask no_input = burn_subtask(model::MediaInput{}, std::nullopt);
  no_input.input.reset();
  EXPECT_EQ(resolve_burn_input_paths(app_, no_input),
            std::unexpected(std::string("Failed to get subtitle burn-in input file paths")));
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
