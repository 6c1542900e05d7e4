// Task groups and subtasks: the metadata read from requests and columns, the four enums
// with their value lists and column texts, the column fallbacks of row conversion, and the
// text and value forms of groups and subtasks as replies and events carry them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/api_response.hpp"
#include "json/outcome.hpp"
#include "model/task_columns.hpp"
#include "model/task_group.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;
using test::WrittenCase;

// Checks the JSON and column forms of task groups and subtasks in both directions. Reading cases
// compare the record, written back, or the error as one string. The column tests call the
// conversion functions directly and show which fall back to a value, which return an error and
// which give an absent record. Writing cases compare texts made from records that a few helper
// functions build on one another, so a change in new_group or retried_subtask reaches several
// expected texts.
class TaskRecordReading : public testing::TestWithParam<ReadCase> {};

// The record type is settled by the reader each case carries, via_text<T> or via_value<T>, so this
// one body serves the metadata record and the enums alike.
TEST_P(TaskRecordReading, GivesTheRecordOrTheError) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Numbers convert one way only: the integer 90 is accepted as a duration and written as 90.0, but
// 90.0 is refused as a file size although it is whole. 3000000000 is above the i32 limit of
// 2147483647. The array form needs all five positions even though each member may be null, so four
// elements fail. With six, the text reader stops at the extra element, column 18, while the value
// reader reports the full length, 6.
INSTANTIATE_TEST_SUITE_P(
    Metadata, TaskRecordReading,
    testing::Values(
        ReadCase{"EmptyObjectStaysEmpty", via_text<TaskGroupMetadata>, "{}", "{}"},
        ReadCase{"EveryMember", via_value<TaskGroupMetadata>,
                 R"({"duration":90,"file_size":1024,"subtitle_count":12,"language":"en","output_dir":"/out"})",
                 R"({"duration":90.0,"file_size":1024,"subtitle_count":12,"language":"en","output_dir":"/out"})"},
        ReadCase{"NullsAreAbsent", via_text<TaskGroupMetadata>, R"({"duration":null,"language":null})", "{}"},
        ReadCase{"OtherCaseAndUndeclaredMembersSkipped", via_text<TaskGroupMetadata>,
                 R"({"Duration":5,"extra":{"a":[1,{"b":null}]},"language":"de"})", R"({"language":"de"})"},
        ReadCase{"DurationTwiceInText", via_text<TaskGroupMetadata>, R"({"duration":1,"duration":2})",
                 "error: duplicate field `duration` at line 1 column 15"},
        ReadCase{"DurationTwiceInValue", via_value<TaskGroupMetadata>, R"({"duration":1,"duration":2})",
                 R"({"duration":2.0})"},
        ReadCase{"FractionalFileSize", via_value<TaskGroupMetadata>, R"({"file_size":1.5})",
                 "error: invalid type: floating point `1.5`, expected i64"},
        ReadCase{"IntegralFloatFileSize", via_text<TaskGroupMetadata>, R"({"file_size":90.0})",
                 "error: invalid type: floating point `90.0`, expected i64 at line 1 column 14"},
        ReadCase{"SubtitleCountBeyondI32", via_value<TaskGroupMetadata>, R"({"subtitle_count":3000000000})",
                 "error: invalid value: integer `3000000000`, expected i32"},
        ReadCase{"DurationAsText", via_value<TaskGroupMetadata>, R"({"duration":"90"})",
                 "error: invalid type: string \"90\", expected f64"},
        ReadCase{"OutputDirAsNumber", via_value<TaskGroupMetadata>, R"({"output_dir":7})",
                 "error: invalid type: integer `7`, expected a string"},
        ReadCase{"NotAnObject", via_value<TaskGroupMetadata>, R"("x")",
                 "error: invalid type: string \"x\", expected struct TaskGroupMetadata"},
        ReadCase{"FullArray", via_text<TaskGroupMetadata>, R"([1.5,2,3,"en",null])",
                 R"({"duration":1.5,"file_size":2,"subtitle_count":3,"language":"en"})"},
        ReadCase{"ShortArray", via_text<TaskGroupMetadata>, R"([1.5,2,3,"en"])",
                 "error: invalid length 4, expected struct TaskGroupMetadata with 5 elements at line 1 column 14"},
        ReadCase{"LongArrayInText", via_text<TaskGroupMetadata>, R"([1,2,3,"en","/o",6])",
                 "error: trailing characters at line 1 column 18"},
        ReadCase{"LongArrayInValue", via_value<TaskGroupMetadata>, R"([1,2,3,"en","/o",6])",
                 "error: invalid length 6, expected fewer elements in array"}),
    test_support::CaseName{});

// Each enum's value list, in its declaration order, as the no-such-variant error gives it.
INSTANTIATE_TEST_SUITE_P(
    Enums, TaskRecordReading,
    testing::Values(
        ReadCase{"SourceTypeByName", via_value<SourceType>, R"("subtitle_burn")", R"("subtitle_burn")"},
        ReadCase{"SourceTypeAsOneMemberObject", via_value<SourceType>, R"({"subtitle":null})", R"("subtitle")"},
        ReadCase{"SourceTypeUnknown", via_value<SourceType>, R"("video")",
                 "error: unknown variant `video`, expected one of `media`, `subtitle`, `subtitle_burn`"},
        ReadCase{"SubTaskTypeInOtherCase", via_value<SubTaskType>, R"("Transcribe")",
                 "error: unknown variant `Transcribe`, expected one of `transcribe`, `refine`, "
                 "`transcribe_with_refine`, `transcript`, `translate`, `burn_in`"},
        ReadCase{"SubTaskTypeAsNumber", via_value<SubTaskType>, "1",
                 "error: invalid type: integer `1`, expected string or map"},
        ReadCase{"SubTaskStatusInOtherCase", via_text<SubTaskStatus>, R"("Pending")",
                 "error: unknown variant `Pending`, expected one of `pending`, `processing`, `completed`, `failed`, "
                 "`skipped`, `cancelled` at line 1 column 1"},
        ReadCase{"TaskGroupStatusUnknown", via_text<TaskGroupStatus>, R"("done")",
                 "error: unknown variant `done`, expected one of `queued`, `processing`, `completed`, `partial`, "
                 "`failed`, `cancelled` at line 1 column 1"}),
    test_support::CaseName{});

// Every value's column text reads back as that value.
template <class E>
void expect_column_round_trip(std::vector<E> values, std::vector<std::string> names) {
  // Keeps names[i] below within bounds. An ASSERT returns from the function it stands in, so a
  // mismatch ends this helper but not the calling test, and the helper has to return void.
  ASSERT_EQ(values.size(), names.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(json::enum_name(values[i]), names[i]);
    // Together with the line above this makes the mapping one to one: if two values shared a name,
    // reading it back could give only one of them and the other would fail.
    EXPECT_EQ(enum_from_column<E>(names[i]), values[i]) << names[i];
  }
}

TEST(TaskColumns, EveryEnumValueReadsBackFromItsBareName) {
  using enum SubTaskType;
  // The type is spelled out because a braced list gives the compiler nothing to deduce E from.
  // Both lists are kept by hand, so a new enum value is not covered until it is added to each.
  expect_column_round_trip<SubTaskType>(
      {transcribe, refine, transcribe_with_refine, transcript, translate, burn_in},
      {"transcribe", "refine", "transcribe_with_refine", "transcript", "translate", "burn_in"});
  // These names stay qualified: SubTaskStatus and TaskGroupStatus share processing, completed,
  // failed and cancelled, so opening both enums in this scope would clash.
  expect_column_round_trip<SubTaskStatus>({SubTaskStatus::pending, SubTaskStatus::processing, SubTaskStatus::completed,
                                           SubTaskStatus::failed, SubTaskStatus::skipped, SubTaskStatus::cancelled},
                                          {"pending", "processing", "completed", "failed", "skipped", "cancelled"});
  expect_column_round_trip<TaskGroupStatus>(
      {TaskGroupStatus::queued, TaskGroupStatus::processing, TaskGroupStatus::completed, TaskGroupStatus::partial,
       TaskGroupStatus::failed, TaskGroupStatus::cancelled},
      {"queued", "processing", "completed", "partial", "failed", "cancelled"});
  expect_column_round_trip<SourceType>({SourceType::media, SourceType::subtitle, SourceType::subtitle_burn},
                                       {"media", "subtitle", "subtitle_burn"});
}

// Column texts must match the enum names exactly: another case, an unknown word or an empty text
// gives media, queued or pending instead of an error. A quote after subtitle does not end the name
// early, so that text falls back as well.
TEST(TaskColumns, UnreadableEnumTextsTakeTheirFallbacks) {
  for (const char* text : {"Subtitle", "", "video", "subtitle\"", "sub\\", " media"}) {
    EXPECT_EQ(source_type_from_column(text), SourceType::media) << text;
    EXPECT_EQ(task_group_status_from_column(text), TaskGroupStatus::queued) << text;
    EXPECT_EQ(sub_task_status_from_column(text), SubTaskStatus::pending) << text;
  }
  // These texts name values other than the fallbacks, which shows that the column is really read.
  // Processing with a capital is the contrast: it gives pending, not processing.
  EXPECT_EQ(source_type_from_column("subtitle"), SourceType::subtitle);
  EXPECT_EQ(task_group_status_from_column("partial"), TaskGroupStatus::partial);
  EXPECT_EQ(sub_task_status_from_column("Processing"), SubTaskStatus::pending);
  EXPECT_EQ(sub_task_status_from_column("skipped"), SubTaskStatus::skipped);
}

// Unlike the other three enums, the subtask type has no fallback, so callers must handle an error,
// which carries the reader's full text with its position. A quote after burn_in must fail too, not
// be read as burn_in.
TEST(TaskColumns, AnUnreadableSubTaskTypeFailsWithTheReaderError) {
  EXPECT_EQ(sub_task_type_from_column("burn_in"), SubTaskType::burn_in);
  EXPECT_EQ(sub_task_type_from_column("Translate").error(),
            "unknown variant `Translate`, expected one of `transcribe`, `refine`, `transcribe_with_refine`, "
            "`transcript`, `translate`, `burn_in` at line 1 column 1");
  EXPECT_FALSE(sub_task_type_from_column("burn_in\"").has_value());
}

TEST(TaskColumns, JsonColumnsReadAsAbsentWhenNullOrUnreadable) {
  EXPECT_EQ(record_from_column<TaskGroupMetadata>(std::nullopt), std::nullopt);
  // One member of the wrong type makes the whole record absent; the caller gets neither the error
  // nor the members that could be read.
  EXPECT_EQ(record_from_column<TaskGroupMetadata>("{\"duration\":\"long\"}"), std::nullopt);
  // An empty object is a present record with no members set, so callers can tell it from a null
  // column.
  const auto empty = record_from_column<TaskGroupMetadata>("{}");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(json::write_text(empty), "{}");

  // The closing brace is missing, so this is broken JSON, whereas the checkpoint below is well
  // formed and fails only as a record.
  EXPECT_EQ(record_from_column<SubTaskOutput>("{\"type\":\"transcription\""), std::nullopt);
  // A running translation keeps its checkpoint in the output column: it has no tag.
  EXPECT_EQ(record_from_column<SubTaskOutput>(R"({"completed_batches":[0,1],"total_batches":4})"), std::nullopt);
  EXPECT_EQ(record_from_column<SubTaskOutput>(R"({"type":"refinement","refined_srt_path":"r.srt"})"),
            SubTaskOutput{RefinementOutput{"r.srt"}});
  // Only code and message are in the column; the rest come from the reader as absent texts, an
  // empty action list and false for is_recoverable.
  EXPECT_EQ(record_from_column<SubTaskError>(R"({"code":"CANCELLED","message":"Task was cancelled by user"})"),
            (SubTaskError{"CANCELLED", "Task was cancelled by user", std::nullopt, {}, false, std::nullopt}));
}

TaskGroup new_group() {
  // Filled by position: the two equal numbers are created_at and updated_at, and the nulls around
  // them are metadata and completed_at.
  return TaskGroup{"g-1",        "/media/a b.mp4", SourceType::media, TaskGroupStatus::queued,
                   std::nullopt, 1700000000,       1700000000,        std::nullopt};
}

// The subtask of a transcription group after a retry: output, error and phase cleared.
SubTask retried_subtask() {
  // The task type and the options disagree on purpose of the expected text: it shows task_type
  // transcribe_with_refine next to options tagged refine, so the tag comes from the record held in
  // the options, not from task_type.
  return SubTask{"s-1",
                 "g-1",
                 SubTaskType::transcribe_with_refine,
                 SubTaskStatus::pending,
                 std::nullopt,
                 SubTaskInput{MediaInput{"/media/a.mp4"}},
                 std::nullopt,
                 SubTaskOptions{RefineOptions{"gemini-2.5-flash", 3}},
                 std::nullopt,
                 std::nullopt,
                 1700000001,
                 std::nullopt,
                 std::nullopt};
}

SubTask failed_subtask() {
  // Starts from the retried subtask, so group_id g-1 and created_at 1700000001 carry over into the
  // expected texts; a change there shows up here as well.
  SubTask subtask = retried_subtask();
  subtask.id = "s-2";
  subtask.task_type = SubTaskType::translate;
  subtask.status = SubTaskStatus::failed;
  subtask.depends_on = "s-1";
  subtask.input = std::nullopt;
  // A transcription output on a translate subtask: the written tag follows the output record, not
  // task_type. The two absent members at the end do not appear in the text.
  subtask.output = SubTaskOutput{TranscriptionOutput{"/o/a.verbose.json", "/o/a.srt", std::nullopt, std::nullopt}};
  subtask.options = std::nullopt;
  subtask.error =
      SubTaskError{"GEMINI_UNAVAILABLE", "circuit open", "Gemini is cooling down", {"Retry later"}, true, std::nullopt};
  subtask.phase = "translating";
  subtask.started_at = 1700000002;
  subtask.completed_at = 1700000003;
  return subtask;
}

TaskGroupWithSubtasks group_with_metadata() {
  // Only metadata, status and completed_at change, so updated_at keeps 1700000000 although
  // completed_at is later. Both the reply and the event cases use this group.
  TaskGroup group = new_group();
  group.metadata = TaskGroupMetadata{12.5, std::nullopt, std::nullopt, "ja", std::nullopt};
  group.status = TaskGroupStatus::partial;
  group.completed_at = 1700000009;
  return {group, {failed_subtask()}};
}

class TaskRecordWriting : public testing::TestWithParam<WrittenCase> {};

// The text was already produced while the case list was built, before any test body ran, so this
// only compares strings. An exception from a writer would surface during registration, not under
// the name of a case.
TEST_P(TaskRecordWriting, GivesTheExpectedText) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Two rules for absent values meet here. Groups and subtasks write an absent member as null, so
// the retried subtask still shows all thirteen names, while metadata, output and error records
// drop theirs. A group without metadata therefore has null, one with an empty record has {}, and
// group_with_metadata shows just duration and language. Timestamps are signed numbers, so -1 is
// written as it stands.
INSTANTIATE_TEST_SUITE_P(
    Replies, TaskRecordWriting,
    testing::Values(
        WrittenCase{"GroupWithoutMetadata", json::write_text(new_group()),
                    R"({"id":"g-1","source_file":"/media/a b.mp4","source_type":"media","status":"queued",)"
                    R"("metadata":null,"created_at":1700000000,"updated_at":1700000000,"completed_at":null})"},
        WrittenCase{"GroupWithEmptyMetadata",
                    json::write_text(TaskGroup{"g", "f", SourceType::subtitle, TaskGroupStatus::processing,
                                               TaskGroupMetadata{}, -1, 0, std::nullopt}),
                    R"({"id":"g","source_file":"f","source_type":"subtitle","status":"processing","metadata":{},)"
                    R"("created_at":-1,"updated_at":0,"completed_at":null})"},
        WrittenCase{"RetriedSubtaskHasAllThirteenMembers", json::write_text(retried_subtask()),
                    R"({"id":"s-1","group_id":"g-1","task_type":"transcribe_with_refine","status":"pending",)"
                    R"("depends_on":null,"input":{"type":"media","path":"/media/a.mp4"},"output":null,)"
                    R"("options":{"type":"refine","model":"gemini-2.5-flash","concurrency":3},"error":null,)"
                    R"("phase":null,"created_at":1700000001,"started_at":null,"completed_at":null})"},
        WrittenCase{"GroupWithSubtasks", json::write_text(group_with_metadata()),
                    R"({"group":{"id":"g-1","source_file":"/media/a b.mp4","source_type":"media","status":"partial",)"
                    R"("metadata":{"duration":12.5,"language":"ja"},"created_at":1700000000,"updated_at":1700000000,)"
                    R"("completed_at":1700000009},"subtasks":[{"id":"s-2","group_id":"g-1","task_type":"translate",)"
                    R"("status":"failed","depends_on":"s-1","input":null,"output":{"type":"transcription",)"
                    R"("verbose_json_path":"/o/a.verbose.json","srt_path":"/o/a.srt"},"options":null,)"
                    R"("error":{"code":"GEMINI_UNAVAILABLE","message":"circuit open","user_message":"Gemini is )"
                    R"(cooling down","user_actions":["Retry later"],"is_recoverable":true},"phase":"translating",)"
                    R"("created_at":1700000001,"started_at":1700000002,"completed_at":1700000003}]})"},
        WrittenCase{"EnvelopeOfAGroupWithoutSubtasks",
                    json::write_api_response(json::ApiResponse<TaskGroupWithSubtasks>::ok({new_group(), {}})),
                    R"({"success":true,"data":{"group":{"id":"g-1","source_file":"/media/a b.mp4",)"
                    R"("source_type":"media","status":"queued","metadata":null,"created_at":1700000000,)"
                    R"("updated_at":1700000000,"completed_at":null},"subtasks":[]},"error":null})"}),
    test_support::CaseName{});

// Event payloads are values: their members stand in name order once written.
INSTANTIATE_TEST_SUITE_P(
    Events, TaskRecordWriting,
    testing::Values(WrittenCase{"GroupCreated", json::write_text(json::write_value(new_group())),
                                R"({"completed_at":null,"created_at":1700000000,"id":"g-1","metadata":null,)"
                                R"("source_file":"/media/a b.mp4","source_type":"media","status":"queued",)"
                                R"("updated_at":1700000000})"},
                    WrittenCase{"MetadataValueHoldsOnlyPresentMembers",
                                json::write_text(json::write_value(group_with_metadata().group.metadata)),
                                R"({"duration":12.5,"language":"ja"})"},
                    WrittenCase{
                        "SubtaskCreated", json::write_text(json::write_value(retried_subtask())),
                        R"({"completed_at":null,"created_at":1700000001,"depends_on":null,"error":null,)"
                        R"("group_id":"g-1","id":"s-1","input":{"path":"/media/a.mp4","type":"media"},)"
                        R"("options":{"concurrency":3,"model":"gemini-2.5-flash","type":"refine"},"output":null,)"
                        R"("phase":null,"started_at":null,"status":"pending","task_type":"transcribe_with_refine"})"},
                    WrittenCase{"SubtaskErrorValue", json::write_text(json::write_value(failed_subtask()).at("error")),
                                R"({"code":"GEMINI_UNAVAILABLE","is_recoverable":true,"message":"circuit open",)"
                                R"("user_actions":["Retry later"],"user_message":"Gemini is cooling down"})"}),
    test_support::CaseName{});

// JSON has no form for NaN, so the round trip is lossy here: a duration that was present comes
// back absent, while file_size 5 survives.
TEST(TaskGroupMetadataColumn, ANonFiniteDurationIsWrittenNullAndReadsBackAbsent) {
  const TaskGroupMetadata metadata{std::numeric_limits<double>::quiet_NaN(), 5, std::nullopt, std::nullopt,
                                   std::nullopt};
  const std::string text = json::write_text(metadata);
  // The key stays because the member is present; an absent duration would have been dropped, as
  // the last three members are.
  EXPECT_EQ(text, R"({"duration":null,"file_size":5})");
  // Compared with a new record, not with metadata: the duration is now absent, and NaN is unequal
  // even to itself.
  EXPECT_EQ(record_from_column<TaskGroupMetadata>(text),
            (TaskGroupMetadata{std::nullopt, 5, std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace vexorant::model
