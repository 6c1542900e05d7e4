// What a running subtask looks up: its output folder (group choice, fallback, and a
// database fault that must not fall back) and its input subtitle for each kind of
// dependency output.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/ai_subtitles/store/input_subtitle.hpp"
#include "commands/ai_subtitles/store/output_folder.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "json/io.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Checks two lookups a running subtask makes against a real task store: which folder it writes to
// and which subtitle it starts from. Each test puts group and dependency rows in place with SQL,
// builds the running subtask only in memory, and compares the answer or the exact error text. The
// row "g-1" is changed in place as a test goes on, so the steps inside a test depend on their
// order.
class RunSupportTest : public testing::TaskStoreTest {
 protected:
  model::SubTask subtask_of(std::string group_id) {
    model::SubTask subtask;
    subtask.id = "sub-run";
    subtask.group_id = std::move(group_id);
    return subtask;
  }
  // The JSON is pasted between single quotes, so it must not hold one itself. "g-1" must already
  // be inserted, since an UPDATE that matches no row changes nothing and raises no error.
  void set_metadata(std::string_view json) {
    exec(fmt::format("UPDATE ai_task_groups SET metadata = '{}' WHERE id = 'g-1'", json));
  }
};

TEST_F(RunSupportTest, OutputFolderIsTheGroupsChoiceElseTheInputsFolder) {
  insert_group("g-1");
  struct Case {
    const char* metadata;  // nullptr: no metadata
    const char* group;
    const char* input;
    const char* expected;
  };
  // A chosen folder is trimmed, and one that trims to nothing counts as no choice, so three blanks
  // give "/media", the parent of the input. A bare "a.mp4" has no parent, which becomes "." rather
  // than an empty path. In the last case "g-1" does hold "/out", so getting "/media" shows that
  // the lookup goes by the subtask's own group id.
  const Case cases[] = {
      {R"({"output_dir":"  /out/here \t"})", "g-1", "/media/a.mp4", "/out/here"},
      {R"({"output_dir":"   "})", "g-1", "/media/a.mp4", "/media"},
      {R"({"language":"en"})", "g-1", "/media/a.mp4", "/media"},
      {nullptr, "g-1", "a.mp4", "."},
      {R"({"output_dir":"/out"})", "g-gone", "/media/a.mp4", "/media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    if (c.metadata) {
      set_metadata(c.metadata);
    } else {
      exec("UPDATE ai_task_groups SET metadata = NULL");
    }
    auto folder = get_group_output_folder(manager(), subtask_of(c.group), c.input);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    EXPECT_EQ(*folder, std::filesystem::path(c.expected));
  }

  // A group row that does not read is not taken for a missing group.
  set_metadata(R"({"output_dir":"/out"})");
  // The metadata is valid again at this point, so the failure can only come from created_at, which
  // now holds text where a number is read.
  exec("UPDATE ai_task_groups SET created_at = 'soon'");
  auto broken = get_group_output_folder(manager(), subtask_of("g-1"), "/media/a.mp4");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Failed to get task group: ")) << broken.error();
}

TEST_F(RunSupportTest, EnsureOutputFolderCreatesParentsAndReportsWhatCannotBeMade) {
  const auto folder = dir_.path() / "a" / "b";
  EXPECT_TRUE(ensure_output_folder(folder).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  // A folder that already exists counts as success, so a second subtask can write to the same
  // place.
  EXPECT_TRUE(ensure_output_folder(folder).has_value());
  const auto file = dir_.path() / "plain";
  std::ofstream(file) << "x";
  // "plain" is a regular file, so no directory can be made beneath it whatever the user's
  // permissions are.
  auto blocked = ensure_output_folder(file / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Output folder is unavailable");
}

TEST_F(RunSupportTest, InputSubtitleByTheDependencysOutputKind) {
  insert_group("g-1");
  struct Case {
    const char* name;
    model::SubTaskOutput output;
    std::expected<InputSubtitle, std::string> expected;
  };
  // A transcription stores its JSON path before its SRT path, while InputSubtitle takes the
  // subtitle first, so the two swap places. The burn output names an .srt as well and is still
  // refused: the kind of output decides, not whether a subtitle path can be found in it.
  const Case cases[] = {
      {"Transcription", model::TranscriptionOutput{"/o/a.json", "/o/a.srt", std::nullopt, std::nullopt},
       InputSubtitle{"/o/a.srt", "/o/a.json"}},
      {"Refinement", model::RefinementOutput{"/o/a.refined.srt"}, InputSubtitle{"/o/a.refined.srt", std::nullopt}},
      {"Translation", model::TranslationOutput{"/o/a.de.srt"}, InputSubtitle{"/o/a.de.srt", std::nullopt}},
      {"Transcript", model::TranscriptOutput{"/o/a.md", std::nullopt, std::nullopt},
       std::unexpected(std::string("Previous task output is not a subtitle file"))},
      {"Burn", model::SubtitleBurnOutput{"/o/b.mp4", "/o/a.mp4", "/o/a.srt"},
       std::unexpected(std::string("Previous task output is not a subtitle file"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("dep-") + c.name;
    // Each case has a dependency row of its own, such as "dep-Burn", so rows left by earlier cases
    // do not collide.
    insert_subtask(id, "g-1", "completed");
    auto stored = pool().run([&](database::Connection& connection) {
      return connection.execute("UPDATE ai_subtasks SET output = ? WHERE id = ?", json::write_text(c.output), id);
    });
    ASSERT_TRUE(stored.has_value()) << stored.error();
    model::SubTask subtask = subtask_of("g-1");
    subtask.depends_on = id;
    EXPECT_EQ(resolve_input_subtitle_path(manager(), subtask), c.expected);
  }
}

TEST_F(RunSupportTest, InputSubtitleFromTheOwnInputFirstAndUnreadableDependenciesFail) {
  insert_group("g-1");
  insert_subtask("dep-empty", "g-1", "completed");
  insert_subtask("dep-checkpoint", "g-1", "processing");
  exec("UPDATE ai_subtasks SET output = '{\"translated_chunks\":[]}' WHERE id = 'dep-checkpoint'");

  model::SubTask own = subtask_of("g-1");
  own.input = model::SubtitleInput{std::nullopt, "/in/own.srt"};
  // This dependency has no output and fails when it is the only source, as the loop below shows.
  // Success here therefore means the subtask's own input was taken first.
  own.depends_on = "dep-empty";
  EXPECT_EQ(resolve_input_subtitle_path(manager(), own), (InputSubtitle{"/in/own.srt", std::nullopt}));

  // The empty string stands for a subtask with no dependency at all. The others are a row without
  // output, a row holding only a half-finished translation, and an id without a row; the caller
  // gets one message for all of them.
  for (const char* dependency : {"", "dep-empty", "dep-checkpoint", "dep-missing"}) {
    SCOPED_TRACE(dependency);
    model::SubTask subtask = subtask_of("g-1");
    if (*dependency) subtask.depends_on = dependency;
    auto resolved = resolve_input_subtitle_path(manager(), subtask);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), "Failed to get input subtitle file path");
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
