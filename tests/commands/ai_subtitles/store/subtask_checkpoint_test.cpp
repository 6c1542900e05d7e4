// The translation checkpoint: stored whole and read back, and a failed write reported.
#include "commands/ai_subtitles/store/subtask_checkpoint.hpp"

#include <gtest/gtest.h>

#include "commands/ai_subtitles/store/task_store_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

// Saves a translation's progress into the subtask's output column and reads it back with the
// model's own deserializer, so the test asks for an equal value rather than a certain JSON text.
// The same save is then repeated under a database fault to see the error passed on.
class SubtaskCheckpointTest : public testing::TaskStoreTest {};

TEST_F(SubtaskCheckpointTest, StoresTheProgressWholeOrSaysWhyNot) {
  insert_group("g-1");
  insert_subtask("sub-t", "g-1", "processing", 1, "translate");
  model::TranslationProgress progress;
  progress.final_translations = std::vector<std::string>{"Hallo", "Welt"};
  ASSERT_TRUE(save_subtask_output(manager(), "sub-t", progress).has_value());
  auto read = model::deserialize_translation_progress(text("SELECT output FROM ai_subtasks WHERE id = 'sub-t'"));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, progress);

  // Set only after the first save has succeeded, and limited to updates of the output column.
  fail_on("no_output", "BEFORE UPDATE OF output ON ai_subtasks");
  auto failed = save_subtask_output(manager(), "sub-t", progress);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to save progress: ")) << failed.error();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
