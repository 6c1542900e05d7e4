// Command request records as the page sends them (parsed values): required members, the
// few defaults, null for optional members, the array forms, nested task records, and the
// rule that a dependency counts only when it points to an earlier subtask.
#include <gtest/gtest.h>

#include <vector>

#include "json/outcome.hpp"
#include "model/command_requests.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;

// Serves the three request suites below. A parameter pairs an input with a `read` function chosen
// per case, so records of different types can share one fixture. The outcome is a single string,
// either the record written back as JSON or `error: ` followed by the message, which lets one test
// body cover success and failure.
class RequestReading : public testing::TestWithParam<ReadCase> {};

// Because the record is written back before the comparison, defaults and nulls filled in by
// reading become visible. A member that was read but ignored would show up here as a difference in
// the text.
TEST_P(RequestReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// The written form of a group with nothing optional set. Two cases share it, one leaving
// `output_dir` out and one sending it as `null`, which proves that both inputs give the same
// record. `metadata` and `output_dir` are written as `null`, and `subtasks` comes last whatever
// its place in the input.
constexpr const char* kBareGroup =
    R"({"source_file":"/m/a.mp4","source_type":"media","metadata":null,"output_dir":null,"subtasks":[]})";

// When several required members are absent, the first in record order is named: without path and
// subtasks the error speaks of `source_file`. Records may also arrive as arrays by position, so in
// `[null,null,12,"en",null]` the 12 lands in `subtitle_count` and "en" in `language`. A whole
// `duration` of 90 is written as `90.0`. Absent members inside metadata are left out, whereas
// absent metadata itself is `null`. The repeated name needs `via_text`, since a parsed object
// keeps one value per name; column 20 is the opening quote of the second `source_file`.
INSTANTIATE_TEST_SUITE_P(
    TaskGroups, RequestReading,
    testing::Values(
        ReadCase{"PathTypeAndNoSubtasks", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"/m/a.mp4","source_type":"media","subtasks":[]})", kBareGroup},
        ReadCase{"WithoutSubtasks", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"/m/a.mp4","source_type":"media"})", "error: missing field `subtasks`"},
        ReadCase{"WithoutPathAndSubtasks", via_value<CreateTaskGroupRequest>, R"({"source_type":"media"})",
                 "error: missing field `source_file`"},
        ReadCase{"NullOutputDir", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"/m/a.mp4","source_type":"media","subtasks":[],"output_dir":null})", kBareGroup},
        ReadCase{
            "OutputDirKeepsItsBlanks", via_value<CreateTaskGroupRequest>,
            R"({"source_file":"a","source_type":"subtitle","subtasks":[],"output_dir":"  /out  "})",
            R"({"source_file":"a","source_type":"subtitle","metadata":null,"output_dir":"  /out  ","subtasks":[]})"},
        ReadCase{"UnknownSourceType", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"a","source_type":"video","subtasks":[]})",
                 "error: unknown variant `video`, expected one of `media`, `subtitle`, `subtitle_burn`"},
        ReadCase{"MetadataAsObjectAndArray", via_value<std::vector<CreateTaskGroupRequest>>,
                 R"([{"source_file":"a","source_type":"media","subtasks":[],"metadata":{"duration":90}},)"
                 R"(["b","subtitle_burn",[null,null,12,"en",null],null,[]]])",
                 R"([{"source_file":"a","source_type":"media","metadata":{"duration":90.0},"output_dir":null,)"
                 R"("subtasks":[]},{"source_file":"b","source_type":"subtitle_burn",)"
                 R"("metadata":{"subtitle_count":12,"language":"en"},"output_dir":null,"subtasks":[]}])"},
        ReadCase{"MetadataOfWrongType", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"a","source_type":"media","subtasks":[],"metadata":"x"})",
                 "error: invalid type: string \"x\", expected struct TaskGroupMetadata"},
        ReadCase{"SubtasksNotAnArray", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"a","source_type":"media","subtasks":{}})",
                 "error: invalid type: map, expected a sequence"},
        ReadCase{"SubtaskOfWrongType", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":"a","source_type":"media","subtasks":["translate"]})",
                 "error: invalid type: string \"translate\", expected struct CreateSubTaskRequest"},
        ReadCase{"NullPath", via_value<CreateTaskGroupRequest>,
                 R"({"source_file":null,"source_type":"media","subtasks":[]})",
                 "error: invalid type: null, expected a string"},
        ReadCase{"GroupOfWrongType", via_value<CreateTaskGroupRequest>, "42",
                 "error: invalid type: integer `42`, expected struct CreateTaskGroupRequest"},
        ReadCase{"RepeatedNameInText", via_text<CreateTaskGroupRequest>,
                 R"({"source_file":"a","source_file":"b","source_type":"media","subtasks":[]})",
                 "error: duplicate field `source_file` at line 1 column 20"}),
    test_support::CaseName{});

// An index must be an unsigned integer: -1 has the wrong value, and 1.0 has the wrong type
// although it is whole. 18446744073709551615, or 2^64 - 1, is accepted, so reading does not
// compare the index with the list; that is left to `backward_dependency`. The array form needs all
// four places, even for null members, hence the error for length 3. Inside `input`, `type` may
// follow `srt_path` but is written first. Translate options sent without `output_formats` gain
// `["srt"]`, and an error from a nested record comes up without any prefix for the member holding
// it.
INSTANTIATE_TEST_SUITE_P(
    Subtasks, RequestReading,
    testing::Values(
        ReadCase{"TypeOnly", via_value<CreateSubTaskRequest>, R"({"task_type":"transcribe_with_refine"})",
                 R"({"task_type":"transcribe_with_refine","depends_on_index":null,"input":null,"options":null})"},
        ReadCase{"WithInputAndOptions", via_value<CreateSubTaskRequest>,
                 R"({"task_type":"translate","depends_on_index":0,)"
                 R"("input":{"srt_path":"/a.srt","type":"subtitle","source":{"from":"previous_task","task_id":"t"}},)"
                 R"("options":{"type":"translate","target_language":"de","model":"m"}})",
                 R"({"task_type":"translate","depends_on_index":0,)"
                 R"("input":{"type":"subtitle","srt_path":"/a.srt","source":{"from":"previous_task","task_id":"t"}},)"
                 R"("options":{"type":"translate","model":"m","target_language":"de","output_formats":["srt"]}})"},
        ReadCase{"NestedErrorPassesThrough", via_value<CreateSubTaskRequest>,
                 R"({"task_type":"translate","options":{"type":"translate"}})",
                 "error: missing field `target_language`"},
        ReadCase{"WithoutType", via_value<CreateSubTaskRequest>, R"({"depends_on_index":0})",
                 "error: missing field `task_type`"},
        ReadCase{"NegativeIndex", via_value<CreateSubTaskRequest>, R"({"task_type":"refine","depends_on_index":-1})",
                 "error: invalid value: integer `-1`, expected usize"},
        ReadCase{"FractionIndex", via_value<CreateSubTaskRequest>, R"({"task_type":"refine","depends_on_index":1.0})",
                 "error: invalid type: floating point `1.0`, expected usize"},
        ReadCase{"LargestIndex", via_value<CreateSubTaskRequest>, R"(["refine",18446744073709551615,null,null])",
                 R"({"task_type":"refine","depends_on_index":18446744073709551615,"input":null,"options":null})"},
        ReadCase{"ShortArrayForm", via_value<CreateSubTaskRequest>, R"(["translate",0,null])",
                 "error: invalid length 3, expected struct CreateSubTaskRequest with 4 elements"}),
    test_support::CaseName{});

// The transcript title and names have defaults, which apply only when they are left out. An
// explicit `null` is an error, unlike the optional members of the refine request. Those defaults
// also fill a short array, so `["/a.json"]` is accepted, while the cue request rejects `[]`
// because its path has no default. Log `fields` take any JSON value, and `level` keeps its
// spelling, so "WARN" is not lowered. Member names must match exactly: `timeout_ms` and
// `TimeoutMs` are skipped as unknown, which leaves `timeoutMs` null instead of giving an error.
INSTANTIATE_TEST_SUITE_P(
    OtherRequests, RequestReading,
    testing::Values(
        ReadCase{"RefineWithoutPath", via_value<RefineSubtitlesRequest>, R"({"model":"m"})",
                 "error: missing field `input_path`"},
        ReadCase{"RefinePathOnly", via_value<RefineSubtitlesRequest>, R"(["/a.srt",null,null,null])",
                 R"({"input_path":"/a.srt","input_type":null,"language":null,"model":null})"},
        ReadCase{"TranscriptPathOnly", via_value<GenerateTranscriptRequest>, R"({"verbose_json_path":"/a.json"})",
                 R"({"verbose_json_path":"/a.json","video_title":"","speaker_names":[]})"},
        ReadCase{"TranscriptPathOnlyAsArray", via_value<GenerateTranscriptRequest>, R"(["/a.json"])",
                 R"({"verbose_json_path":"/a.json","video_title":"","speaker_names":[]})"},
        ReadCase{"TranscriptNullTitle", via_value<GenerateTranscriptRequest>,
                 R"({"verbose_json_path":"/a.json","video_title":null})",
                 "error: invalid type: null, expected a string"},
        ReadCase{"TranscriptNullNames", via_value<GenerateTranscriptRequest>,
                 R"({"verbose_json_path":"/a.json","speaker_names":null})",
                 "error: invalid type: null, expected a sequence"},
        ReadCase{"TranscriptNameNotText", via_value<GenerateTranscriptRequest>,
                 R"({"verbose_json_path":"/a.json","speaker_names":["Ada",1]})",
                 "error: invalid type: integer `1`, expected a string"},
        ReadCase{"Cues", via_value<LoadSubtitleBurnCuesRequest>, R"({"subtitle_path":"/a.ass","x":1})",
                 R"({"subtitle_path":"/a.ass"})"},
        ReadCase{"CuesWithoutPath", via_value<LoadSubtitleBurnCuesRequest>, "[]",
                 "error: invalid length 0, expected struct LoadSubtitleBurnCuesRequest with 1 element"},
        ReadCase{"LogTargetAndEventOnly", via_value<FrontendLogEvent>,
                 R"({"target":"Sub:Model","event":"migrated_legacy_model"})",
                 R"({"target":"Sub:Model","event":"migrated_legacy_model","level":null,"fields":null})"},
        ReadCase{"LogFieldsArray", via_value<FrontendLogEvent>, R"({"target":"t","event":"e","fields":[1,2]})",
                 R"({"target":"t","event":"e","level":null,"fields":[1,2]})"},
        ReadCase{"LogFieldsNull", via_value<FrontendLogEvent>, R"({"target":"t","event":"e","fields":null})",
                 R"({"target":"t","event":"e","level":null,"fields":null})"},
        ReadCase{"LogFieldsText", via_value<FrontendLogEvent>,
                 R"({"target":"t","event":"e","level":"WARN","fields":"x"})",
                 R"({"target":"t","event":"e","level":"WARN","fields":"x"})"},
        ReadCase{"LogWithoutTargetAndEvent", via_value<FrontendLogEvent>, R"({"level":"info"})",
                 "error: missing field `target`"},
        ReadCase{"LogWithoutEvent", via_value<FrontendLogEvent>, R"({"target":"t"})", "error: missing field `event`"},
        ReadCase{"Timeout", via_value<UpdateRequestOptions>, R"({"timeoutMs":30000})", R"({"timeoutMs":30000})"},
        ReadCase{"EmptyOptions", via_value<UpdateRequestOptions>, "{}", R"({"timeoutMs":null})"},
        ReadCase{"TimeoutSpelledOtherwise", via_value<UpdateRequestOptions>, R"({"timeout_ms":5,"TimeoutMs":6})",
                 R"({"timeoutMs":null})"},
        ReadCase{"TimeoutAsText", via_value<UpdateRequestOptions>, R"({"timeoutMs":"30000"})",
                 "error: invalid type: string \"30000\", expected u64"},
        ReadCase{"OptionsOfWrongType", via_value<UpdateRequestOptions>, "true",
                 "error: invalid type: boolean `true`, expected struct UpdateRequestOptions"}),
    test_support::CaseName{});

// Checks the record itself rather than its written form. The nested array holds a `null`, which
// must survive, because inside `fields` a null is data and not a sign of an absent member.
TEST(FrontendLogFields, AreTakenOverAsTheyAre) {
  // Calls `read_value` directly on a parsed value. That value is a temporary which ends with this
  // statement, so the checks below also rely on the record not pointing into it.
  const auto event = json::read_value<FrontendLogEvent>(
      nlohmann::json::parse(R"({"target":"t","event":"e","fields":{"task_id":"x","nested":{"a":[1,null]}}})"));
  // Stops the test on failure, because the next check looks into the record, and prints the read
  // error as the reason.
  ASSERT_TRUE(event.has_value()) << event.error();
  // Compares JSON values, not text, so spacing and the order of object members play no part in the
  // result.
  EXPECT_EQ(event->fields, nlohmann::json::parse(R"({"task_id":"x","nested":{"a":[1,null]}})"));
}

// One call of `backward_dependency`: the index as sent, the place of the entry that sent it, and
// the result that should come back.
struct DependencyCase {
  const char* name;
  // Empty stands for an entry that names no dependency, which is different from index 0, the first
  // entry of the list.
  std::optional<std::size_t> index;
  // Counted from zero like the index, so the two can be compared directly; the second entry has
  // position 1.
  std::size_t position;
  // Either the same index again or empty. An index that does not count is dropped silently, with
  // no error and no move to a nearby entry.
  std::optional<std::size_t> expected;
  TEST_CASE_PRINTS_NAME(DependencyCase)
};

class Dependency : public testing::TestWithParam<DependencyCase> {};

// The rule is that the index must be smaller than the entry's own position. Index 0 at position 1
// gives 0, index 0 at position 0 points to itself and gives nothing, and index 2 at position 1
// points forward and gives nothing. An entry that exists at some position has all smaller
// positions before it, so this one comparison also keeps the index inside the list, and the list
// length need not be passed.
TEST_P(Dependency, CountsOnlyWhenItNamesAnEarlierEntry) {
  // Only the index varies between cases. The task type is an arbitrary choice, and the two empty
  // values are the input and the options, which play no part in these results.
  const CreateSubTaskRequest entry{SubTaskType::translate, GetParam().index, std::nullopt, std::nullopt};
  EXPECT_EQ(backward_dependency(entry, GetParam().position), GetParam().expected);
}

// The largest index guards against arithmetic that wraps. A check written as `index + 1 <=
// position` would turn SIZE_MAX into 0, find 0 <= 2 true and accept it, while a plain `index <
// position` refuses it. Index 7 at position 2 falls to the same comparison, and the last case
// shows that an absent index stays absent.
INSTANTIATE_TEST_SUITE_P(Indices, Dependency,
                         testing::Values(DependencyCase{"SecondOnFirst", 0, 1, 0},
                                         DependencyCase{"ThirdOnFirst", 0, 2, 0},
                                         DependencyCase{"FirstOnItself", 0, 0, std::nullopt},
                                         DependencyCase{"OnALaterEntry", 2, 1, std::nullopt},
                                         DependencyCase{"PastTheList", 7, 2, std::nullopt},
                                         DependencyCase{"Largest", SIZE_MAX, 2, std::nullopt},
                                         DependencyCase{"None", std::nullopt, 2, std::nullopt}),
                         test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
