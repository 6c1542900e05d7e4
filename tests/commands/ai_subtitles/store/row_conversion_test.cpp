// Task rows into records: the enum fallbacks, silently absent nested records, and the one
// failure, an unknown subtask type.
#include "commands/ai_subtitles/store/row_conversion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace vexorant::commands::ai_subtitles {
namespace {

using model::SubTaskStatus;

// Checks the conversion of stored task rows into model records, with rows built in memory and no
// database. subtask_row fills the fields every case needs, and the tests overwrite the rest. An
// unknown subtask type is an error, an unknown status falls back to a default, and nested JSON
// that does not read becomes an absent field. Group rows have no way to fail: task_group_from_row
// returns a plain record.
SubTaskRow subtask_row(std::string task_type, std::string status) {
  SubTaskRow row;
  row.id = "s1";
  row.group_id = "g1";
  row.task_type = std::move(task_type);
  row.status = std::move(status);
  row.created_at = 100;
  return row;
}

TEST(RowConversionTest, SubtaskTypeMustNameATypeWhileAnUnknownStatusIsPending) {
  struct Case {
    std::string task_type;
    std::string status;
    bool converts;
    model::SubTaskType type = model::SubTaskType::transcribe;
    SubTaskStatus expected_status = SubTaskStatus::pending;
  };
  const Case cases[] = {
      {"burn_in", "processing", true, model::SubTaskType::burn_in, SubTaskStatus::processing},
      {"translate", "Pending", true, model::SubTaskType::translate, SubTaskStatus::pending},
      {"refine", "done", true, model::SubTaskType::refine, SubTaskStatus::pending},
      {"tr\\u0061nscript", "c\\u0061ncelled", true, model::SubTaskType::transcript, SubTaskStatus::cancelled},
      {"transcribe", "skipped\"", true, model::SubTaskType::transcribe, SubTaskStatus::pending},
      {"Transcribe", "pending", false},
      {"transcribe ", "pending", false},
      {"trans\"cribe", "pending", false},
      {"\\", "pending", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.task_type + " / " + c.status);
    auto subtask = sub_task_from_row(subtask_row(c.task_type, c.status));
    ASSERT_EQ(subtask.has_value(), c.converts);
    // A failed conversion holds no record, so the field checks below must be skipped.
    if (!c.converts) {
      EXPECT_FALSE(subtask.error().empty());
      continue;
    }
    EXPECT_EQ(subtask->task_type, c.type);
    EXPECT_EQ(subtask->status, c.expected_status);
  }
  // The message quotes the rejected text as it was stored, which helps to find the row.
  EXPECT_NE(sub_task_from_row(subtask_row("Transcribe", "pending")).error().find("unknown variant `Transcribe`"),
            std::string::npos);
}

TEST(RowConversionTest, NestedColumnsThatDoNotReadAreAbsentAndTheRestConverts) {
  SubTaskRow row = subtask_row("translate", "failed");
  row.depends_on = "s0";
  // "type" selects the kind of input and need not be the first key.
  row.input = R"({"srt_path":"/a.srt","type":"subtitle","source":{"from":"user"}})";
  // A translation checkpoint has no "type": the output reads as absent.
  row.output = R"({"batches":[],"total_batches":0})";
  // Text that is not JSON at all ends like the output above: the field is absent and the
  // conversion succeeds.
  row.options = "not json";
  row.error = R"({"code":"INTERRUPTED","message":"stopped"})";
  row.phase = "translating";
  row.started_at = 101;
  row.completed_at = 102;

  auto subtask = sub_task_from_row(row);
  ASSERT_TRUE(subtask.has_value()) << subtask.error();
  ASSERT_TRUE(subtask->input.has_value());
  // get_if gives null for another alternative, so a wrong kind fails the assertion below instead
  // of throwing.
  const auto* subtitle = std::get_if<model::SubtitleInput>(&*subtask->input);
  ASSERT_NE(subtitle, nullptr);
  EXPECT_EQ(subtitle->srt_path, "/a.srt");
  EXPECT_FALSE(subtask->output.has_value());
  EXPECT_FALSE(subtask->options.has_value());
  ASSERT_TRUE(subtask->error.has_value());
  EXPECT_EQ(subtask->error->code, "INTERRUPTED");
  EXPECT_EQ(subtask->error->message, "stopped");
  // Plain columns pass through unchanged; the distinct times 100, 101 and 102 would reveal swapped
  // fields.
  EXPECT_EQ(subtask->id, "s1");
  EXPECT_EQ(subtask->group_id, "g1");
  EXPECT_EQ(subtask->depends_on, "s0");
  EXPECT_EQ(subtask->phase, "translating");
  EXPECT_EQ(subtask->created_at, 100);
  EXPECT_EQ(subtask->started_at, 101);
  EXPECT_EQ(subtask->completed_at, 102);

  // With a "type" the output is read, and the key no record knows is ignored.
  row.output = R"({"refined_srt_path":"/r.srt","type":"refinement","unknown":1})";
  // Without "message" the error is absent as a whole, not half filled with its code.
  row.error = R"({"code":"X"})";
  subtask = sub_task_from_row(row);
  ASSERT_TRUE(subtask.has_value());
  ASSERT_TRUE(subtask->output.has_value());
  EXPECT_EQ(std::get<model::RefinementOutput>(*subtask->output).refined_srt_path, "/r.srt");
  EXPECT_FALSE(subtask->error.has_value());
}

TEST(RowConversionTest, AGroupRowAlwaysConverts) {
  struct Case {
    std::string source_type;
    std::string status;
    std::optional<std::string> metadata;
    model::SourceType expected_source;
    model::TaskGroupStatus expected_status;
    std::optional<model::TaskGroupMetadata> expected_metadata;
  };
  // "{}" yields metadata that is present with empty fields, whereas "no json" and a null column
  // yield none. Unknown texts fall back, "video" to media and "Done" to queued, and empty texts do
  // the same. The integer 90 is read as the duration 90.0.
  const Case cases[] = {
      {"subtitle_burn", "partial", "{}", model::SourceType::subtitle_burn, model::TaskGroupStatus::partial,
       model::TaskGroupMetadata{}},
      {"video", "Done", "no json", model::SourceType::media, model::TaskGroupStatus::queued, std::nullopt},
      {"subtitle", "failed", R"({"language":"de","duration":90})", model::SourceType::subtitle,
       model::TaskGroupStatus::failed, model::TaskGroupMetadata{90.0, std::nullopt, std::nullopt, "de", std::nullopt}},
      {"", "", std::nullopt, model::SourceType::media, model::TaskGroupStatus::queued, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_type + " / " + c.status);
    // The spaces in " f " must survive, since a file path is not trimmed. The values 1, 2 and 3
    // are the created, updated and completed times, all different so that a mix-up shows.
    TaskGroupRow row{"g", " f ", c.source_type, c.status, c.metadata, 1, 2, 3};
    const model::TaskGroup group = task_group_from_row(row);
    EXPECT_EQ(group.source_type, c.expected_source);
    EXPECT_EQ(group.status, c.expected_status);
    EXPECT_EQ(group.metadata, c.expected_metadata);
    EXPECT_EQ(group.id, "g");
    EXPECT_EQ(group.source_file, " f ");
    EXPECT_EQ(group.created_at, 1);
    EXPECT_EQ(group.updated_at, 2);
    EXPECT_EQ(group.completed_at, 3);
  }
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
