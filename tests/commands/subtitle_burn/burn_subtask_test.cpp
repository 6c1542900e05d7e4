// A burn-in subtask as the executor runs it: input paths from the subtask or its
// dependency, its own burn-in options or the defaults, and the task group's output folder
// when the options name none.
#include "commands/subtitle_burn/burn_subtask.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "burn_run_fixture.hpp"
#include "burn_test_files.hpp"
#include "json/io.hpp"
#include "model/subtask_options.hpp"
#include "support/log_capture.hpp"
#include "support/media_makers.hpp"

namespace vexorant::commands::subtitle_burn {
namespace {

// Runs burn-in subtasks against a real database and checks which subtitle, options and output
// folder they end up with. SetUp makes the media first and then stores its paths in two task
// groups, one with an output folder and one without, and in a finished transcription. subtask()
// builds a burn that depends on that transcription, so a test varies only the group, subtitle path
// and options. The results are read from the returned paths, the files on disk, the log and the
// progress events.
class BurnInSubtask : public testing::BurnRunTest {
 protected:
  void SetUp() override {
    BurnRunTest::SetUp();
    // The base SetUp comes first and the database must be open before the inserts, because exec()
    // requires a pool.
    open_database();
    video_ = test_support::make_video(dir() / "talk.mp4", 0.4).string();
    subtitle_ = testing::write_file(dir() / "talk.srt", "1\n00:00:00,100 --> 00:00:00,300\nHi\n").string();
    // The folder is stored with a blank on either side, so the expected paths hold only if the run
    // trims it.
    exec(
        fmt::format("INSERT INTO ai_task_groups (id, source_file, source_type, status, metadata, created_at, "
                    "updated_at) VALUES ('with-folder', '{}', 'subtitle_burn', 'processing', '{}', 1, 1)",
                    video_, json::write_text(model::TaskGroupMetadata{.output_dir = " " + group_folder() + " "})));
    // This row leaves out the metadata column, so the group offers no output folder.
    exec(
        fmt::format("INSERT INTO ai_task_groups (id, source_file, source_type, status, created_at, updated_at) "
                    "VALUES ('plain', '{}', 'subtitle_burn', 'processing', 1, 1)",
                    video_));
    // Holds the subtitle path as transcription output, where a burn with a blank subtitle path
    // finds it through depends_on.
    exec(
        fmt::format("INSERT INTO ai_subtasks (id, group_id, task_type, status, output, created_at) VALUES "
                    "('transcribed', 'with-folder', 'transcribe', 'completed', '{}', 1)",
                    json::write_text(model::SubTaskOutput{model::TranscriptionOutput{"", subtitle_}})));
  }

  // Only named here, not created: its presence later shows that a burn wrote there.
  std::string group_folder() const { return (dir() / "group out").string(); }

  model::SubTask subtask(std::string group, std::string subtitle, std::optional<model::SubTaskOptions> options) {
    model::SubTask burn;
    burn.id = "burn-subtask";
    burn.group_id = std::move(group);
    burn.task_type = model::SubTaskType::burn_in;
    burn.depends_on = "transcribed";
    burn.input = model::SubtitleBurnInput{video_, std::move(subtitle)};
    burn.options = std::move(options);
    return burn;
  }

  std::string video_;
  std::string subtitle_;
};

TEST_F(BurnInSubtask, OptionsAndOutputFolderAsTheExecutorHandsThemOn) {
  model::BurnInOptions own;
  own.container = model::BurnInContainer::mkv;
  own.style.font_family = "DejaVu Serif";
  model::BurnInOptions own_folder = own;
  own_folder.output_dir = (dir() / "own").string();
  struct Case {
    const char* name;
    model::SubTask burn;
    std::string output;
  };
  // The order matters because the cases share their folders: the first writes talk.burned.mkv into
  // the group's folder, so the second gets talk.burned(1).mkv. The subtitle of two blanks in the
  // first case counts as missing, and the output_dir of one blank in the second counts as not
  // given.
  const Case cases[] = {
      {"SubtitleOfTheDependency", subtask("with-folder", "  ", model::SubTaskOptions{own}),
       group_folder() + "/talk.burned.mkv"},
      {"OwnOptionsWithABlankFolder",
       subtask("with-folder", subtitle_,
               [&] {
                 model::BurnInOptions blank = own;
                 blank.output_dir = " ";
                 return model::SubTaskOptions{blank};
               }()),
       group_folder() + "/talk.burned(1).mkv"},
      {"OwnFolderWins", subtask("with-folder", subtitle_, model::SubTaskOptions{own_folder}),
       (dir() / "own" / "talk.burned.mkv").string()},
      {"NoFolderOfTheGroupBesideTheVideo", subtask("plain", subtitle_, model::SubTaskOptions{own}),
       (dir() / "talk.burned.mkv").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The context still describes the fixture's own subtask in group-1; the group and options
    // under test come from c.burn.
    const auto output = run_burn_in_subtask(c.burn, app_, context());
    ASSERT_TRUE(output.has_value()) << output.error();
    EXPECT_EQ(output->output_video_path, c.output);
    EXPECT_EQ(output->video_path, video_);
    EXPECT_TRUE(std::filesystem::is_regular_file(c.output));
  }
}

// The group's folder is looked up and, when the database cannot give it, the video goes
// beside its source rather than the burn failing; the warning says so, and the output
// names the path the video got.
TEST_F(BurnInSubtask, AnUnreadableGroupLeavesTheVideoBesideItsSource) {
  model::BurnInOptions own;
  own.container = model::BurnInContainer::mkv;
  own.style.font_family = "DejaVu Serif";
  test_support::LogCapture::instance().clear();
  // Renaming the table makes the group lookup fail while the rest of the database stays usable.
  // The database belongs to this test's fixture, so other tests keep their table.
  exec("ALTER TABLE ai_task_groups RENAME TO groups_out_of_reach");

  const auto output =
      run_burn_in_subtask(subtask("with-folder", subtitle_, model::SubTaskOptions{own}), app_, context());
  ASSERT_TRUE(output.has_value()) << output.error();
  EXPECT_EQ(output->output_video_path, (dir() / "talk.burned.mkv").string());
  EXPECT_TRUE(std::filesystem::is_regular_file(output->output_video_path));
  // The folder stored in the group must not be created when it could not be read.
  EXPECT_FALSE(std::filesystem::exists(group_folder()));
  const auto lines = test_support::LogCapture::instance().lines("vexorant_lib::commands::subtitle_burn");
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 returns 0 only if the line starts with this text, which leaves the
  // database's own error wording open. The task appears as burn-sub, the first eight characters of
  // burn-subtask.
  EXPECT_EQ(lines.front().rfind("WARN [Sub:Burn] Task burn-sub group output folder unavailable, writing beside the "
                                "video: Failed to get task group: ",
                                0),
            0u)
      << lines.front();
}

// The default style names no font, and resolution needs one: a subtask without burn-in
// options of its own fails with the font error.
TEST_F(BurnInSubtask, WithoutItsOwnOptionsTheDefaultsNameNoFont) {
  // Options of another kind, here for translation, are treated like none at all: both lead to the
  // default burn-in options.
  for (auto options :
       {std::optional<model::SubTaskOptions>{}, std::optional<model::SubTaskOptions>{model::TranslateOptions{}}}) {
    EXPECT_EQ(run_burn_in_subtask(subtask("with-folder", subtitle_, options), app_, context()),
              std::unexpected(std::string("SUBTITLE_BURN_FONT_UNAVAILABLE: selected subtitle font is unavailable")));
  }
  EXPECT_FALSE(std::filesystem::exists(group_folder() + "/talk.burned.mp4"));
  EXPECT_EQ(overlay_folders_left(), 0U);
}

TEST_F(BurnInSubtask, InputErrorsEndTheSubtaskBeforeAnyWork) {
  model::SubTask media = subtask("plain", subtitle_, std::nullopt);
  // An input of another kind carries no pair of video and subtitle paths, so it is refused even
  // though its video exists.
  media.input = model::MediaInput{video_};
  EXPECT_EQ(run_burn_in_subtask(media, app_, context()),
            std::unexpected(std::string("Failed to get subtitle burn-in input file paths")));
  model::SubTask orphan = subtask("plain", "", std::nullopt);
  // subtask() sets a dependency on the transcription, which would supply the subtitle; without it
  // the empty path has no replacement.
  orphan.depends_on.reset();
  EXPECT_EQ(run_burn_in_subtask(orphan, app_, context()),
            std::unexpected(std::string("Failed to get input subtitle file path")));
  EXPECT_TRUE(progress_events().empty());
}

}  // namespace
}  // namespace vexorant::commands::subtitle_burn
