// Subtask input and output: tags and their value lists, required and omitted members, the
// nested input source with its variant-number tags, the array forms, and the value forms.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/outcome.hpp"
#include "model/subtask_io.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;
using test::WrittenCase;

// Checks the tagged input and output records of subtasks. Reading cases choose a variant by its
// type tag, in object or array form, and compare the record written back or the error. Round trips
// then send a sample of each variant through text and back, with one case where the result differs
// on purpose. The last group writes records through a JSON value, where the members stand in
// another order than in direct text. The reader has to accept both orders, so the tag may stand
// anywhere in an object.
class SubTaskIoReading : public testing::TestWithParam<ReadCase> {};

// The outcome holds the rewritten record, not the input, so differences between the two are part
// of the expectation: a null optional member vanishes, undeclared members are dropped, and the
// type tag moves to the front.
TEST_P(SubTaskIoReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// The two tags follow different rules. The source's from tag may be a name or a variant number, 0
// for previous_task and 1 for user, and is written back as the name; the outer type tag refuses
// numbers. Both are case-sensitive. Paths and task ids are not checked for content, so " " and ""
// pass. In an array the optional verbose_json_path still needs its null: without it "a.srt" fills
// that position and the source object lands on srt_path, hence "invalid type: map, expected a
// string". Lengths leave out the tag, so the short burn-in array has length 1.
INSTANTIATE_TEST_SUITE_P(
    Input, SubTaskIoReading,
    testing::Values(
        ReadCase{"SubtitleFromTheUser", via_text<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"NullVerboseJsonPathIsAbsent", via_value<SubTaskInput>,
                 R"({"type":"subtitle","verbose_json_path":null,"srt_path":"a.srt","source":{"from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"TagLastAndMembersInAnyOrder", via_text<SubTaskInput>,
                 R"({"source":{"task_id":"t-1","from":"previous_task"},"srt_path":"a.srt",)"
                 R"("verbose_json_path":"a.verbose.json","type":"subtitle"})",
                 R"({"type":"subtitle","verbose_json_path":"a.verbose.json","srt_path":"a.srt",)"
                 R"("source":{"from":"previous_task","task_id":"t-1"}})"},
        ReadCase{"SubtitleWithoutSource", via_text<SubTaskInput>, R"({"type":"subtitle","srt_path":"a.srt"})",
                 "error: missing field `source` at line 1 column 38"},
        ReadCase{"SubtitleWithoutSrtPathOrSource", via_value<SubTaskInput>, R"({"type":"subtitle"})",
                 "error: missing field `srt_path`"},
        ReadCase{"NullSourceIsNotMissing", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":null})",
                 "error: invalid type: null, expected internally tagged enum InputSource"},
        ReadCase{"SourceAsText", via_value<SubTaskInput>, R"({"type":"subtitle","srt_path":"a.srt","source":"user"})",
                 "error: invalid type: string \"user\", expected internally tagged enum InputSource"},
        ReadCase{"PreviousTaskWithoutTaskId", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task"}})",
                 "error: missing field `task_id`"},
        ReadCase{"PreviousTaskWithEmptyTaskId", via_text<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":""}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":""}})"},
        ReadCase{"UserSourceDropsTaskId", via_text<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user","task_id":"t-1"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"SourceTagAsVariantNumberOne", via_text<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":1}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"SourceTagAsVariantNumberZero", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"task_id":"t-1","from":0}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":"t-1"}})"},
        ReadCase{"SourceTagNumberOutOfRange", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":2}})",
                 "error: invalid value: integer `2`, expected variant index 0 <= i < 2"},
        ReadCase{"SourceTagInOtherCase", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"User"}})",
                 "error: unknown variant `User`, expected `previous_task` or `user`"},
        ReadCase{"SourceWithoutTag", via_value<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"task_id":"t"}})", "error: missing field `from`"},
        ReadCase{"SourceTagTwiceInText", via_text<SubTaskInput>,
                 R"({"type":"subtitle","srt_path":"a","source":{"from":"user","from":"user"}})",
                 "error: duplicate field `from` at line 1 column 59"},
        ReadCase{"UndeclaredMembersDropped", via_text<SubTaskInput>,
                 R"({"type":"subtitle","path":"x.mp4","srt_path":"a.srt","source":{"from":"user"},"n":[1]})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"BurnInWithBlankSubtitlePath", via_value<SubTaskInput>,
                 R"({"type":"subtitle_burn","video_path":"v.mp4","subtitle_path":" "})",
                 R"({"type":"subtitle_burn","video_path":"v.mp4","subtitle_path":" "})"},
        ReadCase{"BurnInWithoutSubtitlePath", via_value<SubTaskInput>,
                 R"({"type":"subtitle_burn","video_path":"v.mp4"})", "error: missing field `subtitle_path`"},
        ReadCase{"MediaWithNumberPath", via_value<SubTaskInput>, R"({"type":"media","path":3})",
                 "error: invalid type: integer `3`, expected a string"},
        ReadCase{"TagInOtherCase", via_value<SubTaskInput>, R"({"type":"Subtitle","srt_path":"a"})",
                 "error: unknown variant `Subtitle`, expected one of `media`, `subtitle`, `subtitle_burn`"},
        ReadCase{"TagAsNumber", via_value<SubTaskInput>, R"({"type":0,"path":"a"})",
                 "error: invalid type: integer `0`, expected variant identifier"},
        ReadCase{"NoTag", via_value<SubTaskInput>, R"({"path":"a"})", "error: missing field `type`"},
        ReadCase{"NotAnObject", via_value<SubTaskInput>, R"("media")",
                 "error: invalid type: string \"media\", expected internally tagged enum SubTaskInput"},
        ReadCase{"MediaArray", via_text<SubTaskInput>, R"(["media","a.mp4"])", R"({"type":"media","path":"a.mp4"})"},
        ReadCase{"SubtitleArrayWithNestedSourceArray", via_value<SubTaskInput>,
                 R"(["subtitle",null,"a.srt",["previous_task","t-1"]])",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":"t-1"}})"},
        ReadCase{"SubtitleArrayWithoutTheOptionalPosition", via_value<SubTaskInput>,
                 R"(["subtitle","a.srt",{"from":"user"}])", "error: invalid type: map, expected a string"},
        ReadCase{"ShortBurnInArray", via_value<SubTaskInput>, R"(["subtitle_burn","v.mp4"])",
                 "error: invalid length 1, expected struct variant SubTaskInput::SubtitleBurn with 2 elements"},
        ReadCase{"EmptyArray", via_value<SubTaskInput>, "[]", "error: missing field `type`"}),
    test_support::CaseName{});

// Optional paths and the duration may be missing or null in an object, but an array must list
// every position. ["transcription","a.json","a.srt"] has two items after its tag where four are
// declared, and it fails at its closing bracket, column 34; two added nulls make it read. The tags
// are output names, so the task type "transcribe" is refused, and the message lists the five that
// exist. A translation checkpoint carries no tag and therefore cannot be mistaken for an output.
// An integer duration of 12 is stored as a double and written as 12.0.
INSTANTIATE_TEST_SUITE_P(
    Output, SubTaskIoReading,
    testing::Values(
        ReadCase{"TranscriptionWithTheTwoRequiredPaths", via_text<SubTaskOutput>,
                 R"({"srt_path":"a.srt","verbose_json_path":"a.verbose.json","type":"transcription"})",
                 R"({"type":"transcription","verbose_json_path":"a.verbose.json","srt_path":"a.srt"})"},
        ReadCase{"TranscriptionWithEveryPath", via_value<SubTaskOutput>,
                 R"({"type":"transcription","verbose_json_path":"a.json","srt_path":"a.srt","vtt_path":"a.vtt",)"
                 R"("txt_path":"a.txt"})",
                 R"({"type":"transcription","verbose_json_path":"a.json","srt_path":"a.srt","vtt_path":"a.vtt",)"
                 R"("txt_path":"a.txt"})"},
        ReadCase{"TranscriptionWithoutVerbosePath", via_value<SubTaskOutput>,
                 R"({"type":"transcription","srt_path":"a.srt"})", "error: missing field `verbose_json_path`"},
        ReadCase{"TranscriptWithOnlyMarkdown", via_text<SubTaskOutput>,
                 R"({"type":"transcript","markdown_path":"a.md","docx_path":null})",
                 R"({"type":"transcript","markdown_path":"a.md"})"},
        ReadCase{"TranslationWithoutTargetLanguage", via_value<SubTaskOutput>,
                 R"({"type":"translation","translated_srt_path":"a.fr.srt"})",
                 "error: missing field `target_language`"},
        ReadCase{"BurnInIntegerDuration", via_text<SubTaskOutput>,
                 R"({"type":"subtitle_burn","output_video_path":"o.mp4","video_path":"v.mp4",)"
                 R"("subtitle_path":"s.srt","duration":12})",
                 R"({"type":"subtitle_burn","output_video_path":"o.mp4","video_path":"v.mp4",)"
                 R"("subtitle_path":"s.srt","duration":12.0})"},
        ReadCase{"BurnInWithoutDuration", via_value<SubTaskOutput>,
                 R"({"type":"subtitle_burn","output_video_path":"o.mp4","video_path":"","subtitle_path":""})",
                 R"({"type":"subtitle_burn","output_video_path":"o.mp4","video_path":"","subtitle_path":""})"},
        ReadCase{"TagInOtherCase", via_value<SubTaskOutput>, R"({"type":"Transcription"})",
                 "error: unknown variant `Transcription`, expected one of `transcription`, `refinement`, "
                 "`translation`, `transcript`, `subtitle_burn`"},
        ReadCase{"TaskTypeAsTag", via_text<SubTaskOutput>, R"({"type":"transcribe"})",
                 "error: unknown variant `transcribe`, expected one of `transcription`, `refinement`, "
                 "`translation`, `transcript`, `subtitle_burn` at line 1 column 9"},
        ReadCase{"TagAsNumber", via_text<SubTaskOutput>, R"({"type":1,"refined_srt_path":"r.srt"})",
                 "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        ReadCase{"TranslationCheckpointHasNoTag", via_text<SubTaskOutput>,
                 R"({"completed_batches":[0],"total_batches":3,"translated":[]})",
                 "error: missing field `type` at line 1 column 59"},
        ReadCase{"TranscriptionArrayWithoutTheOptionalPositions", via_text<SubTaskOutput>,
                 R"(["transcription","a.json","a.srt"])",
                 "error: invalid length 2, expected struct variant SubTaskOutput::Transcription with 4 elements "
                 "at line 1 column 34"},
        ReadCase{"TranscriptionArrayWithNulls", via_text<SubTaskOutput>,
                 R"(["transcription","a.json","a.srt",null,null])",
                 R"({"type":"transcription","verbose_json_path":"a.json","srt_path":"a.srt"})"},
        ReadCase{"ShortTranslationArray", via_value<SubTaskOutput>, R"(["translation","a.srt"])",
                 "error: invalid length 1, expected struct variant SubTaskOutput::Translation with 2 elements"},
        ReadCase{"ShortTranscriptArray", via_value<SubTaskOutput>, R"(["transcript","a.md",null])",
                 "error: invalid length 2, expected struct variant SubTaskOutput::Transcript with 3 elements"},
        ReadCase{"ShortBurnInArray", via_value<SubTaskOutput>, R"(["subtitle_burn","o","v","s"])",
                 "error: invalid length 3, expected struct variant SubTaskOutput::SubtitleBurn with 4 elements"},
        ReadCase{"ShortRefinementArray", via_value<SubTaskOutput>, R"(["refinement"])",
                 "error: invalid length 0, expected struct variant SubTaskOutput::Refinement with 1 element"},
        ReadCase{"NotAnObject", via_value<SubTaskOutput>, "null",
                 "error: invalid type: null, expected internally tagged enum SubTaskOutput"}),
    test_support::CaseName{});

// Equality is checked on the records and not on the text, so this catches a member that the writer
// drops or the reader puts in the wrong place, even where no literal above spells out that
// combination.
TEST(SubTaskIoRoundTrip, EveryVariantReadsBackFromItsText) {
  // One entry for each input variant, with the subtitle input given twice so that both kinds of
  // source are covered. The quotes and the space in the media path test escaping, and the empty
  // subtitle path has to stay an empty string.
  const std::vector<SubTaskInput> inputs{
      MediaInput{"/m/a \"b\".mp4"},
      SubtitleInput{std::nullopt, "a.srt", UserProvided{}},
      SubtitleInput{"a.verbose.json", "a.srt", FromPreviousTask{"t-1"}},
      SubtitleBurnInput{"v.mp4", ""},
  };
  for (const SubTaskInput& input : inputs) {
    // Writing goes through the SubTaskInput variant and not the single struct, because it is the
    // variant that carries the type tag which the reader needs to choose an alternative.
    const std::string text = json::write_text(input);
    EXPECT_EQ(json::read_text<SubTaskInput>(text), input) << text;
  }
  // Optional members appear both set and unset. The two transcripts set only docx and only txt in
  // turn, so swapping these neighbours in the writer or the reader would show up as a difference.
  // The duration 61.25 is exact in binary, which keeps the equality check free of rounding
  // questions.
  const std::vector<SubTaskOutput> outputs{
      TranscriptionOutput{"a.verbose.json", "a.srt", std::nullopt, std::nullopt},
      TranscriptionOutput{"a.verbose.json", "a.srt", "a.vtt", "a.txt"},
      RefinementOutput{"r.srt"},
      TranslationOutput{"a.zh.srt", "zh-CN"},
      TranscriptOutput{"a.md", "a.docx", std::nullopt},
      TranscriptOutput{"a.md", std::nullopt, "a.txt"},
      SubtitleBurnOutput{"o.mkv", "v.mkv", "s.ass", 61.25},
      SubtitleBurnOutput{"o.mkv", "v.mkv", "s.ass", std::nullopt},
  };
  for (const SubTaskOutput& output : outputs) {
    const std::string text = json::write_text(output);
    // A failure prints the written text, so a wrong tag or a lost member can be told from a
    // reading error.
    EXPECT_EQ(json::read_text<SubTaskOutput>(text), output) << text;
  }
}

// JSON has no number for infinity, so this value cannot survive the trip. The rule is that the
// text stays valid JSON and the duration is lost, while the other members are kept.
TEST(SubTaskIoRoundTrip, ANonFiniteDurationIsWrittenNullAndReadsBackAbsent) {
  const SubTaskOutput output{SubtitleBurnOutput{"o", "v", "s", std::numeric_limits<double>::infinity()}};
  const std::string text = json::write_text(output);
  // The member is still written, as null. An absent duration is left out altogether, so the text
  // tells the two apart even though the record read back does not.
  EXPECT_EQ(text,
            R"({"type":"subtitle_burn","output_video_path":"o","video_path":"v","subtitle_path":"s","duration":null})");
  // The comparison is with a record without a duration and not with the output above: null reads
  // as absent for an optional member, so the infinity does not return.
  EXPECT_EQ(json::read_text<SubTaskOutput>(text), (SubTaskOutput{SubtitleBurnOutput{"o", "v", "s", std::nullopt}}));
}

// Holds the value form apart from the reading cases, because its input is a record and its result
// a text that was written before the test body runs.
class SubTaskIoValues : public testing::TestWithParam<WrittenCase> {};

// Comparing the text rather than the JSON value matters here: two values with the same members are
// equal whatever order they were built in, and only the text shows where each member stands.
TEST_P(SubTaskIoValues, StandInNameOrder) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Names are sorted at every level, so type is no longer first: in the subtitle input it follows
// source and srt_path, and inside source the order is from, then task_id. Such text can still be
// read, since the reader finds the tag in any position. The value path keeps the other rules of
// direct writing: an absent duration is left out and not written as null, and a duration given as
// the integer 3 is a double in the record and comes out as 3.0.
INSTANTIATE_TEST_SUITE_P(
    Values, SubTaskIoValues,
    testing::Values(
        WrittenCase{"MediaInput", json::write_text(json::write_value(SubTaskInput{MediaInput{"a.mp4"}})),
                    R"({"path":"a.mp4","type":"media"})"},
        WrittenCase{
            "SubtitleInputWithSource",
            json::write_text(json::write_value(SubTaskInput{SubtitleInput{"v.json", "a.srt", FromPreviousTask{"t"}}})),
            R"({"source":{"from":"previous_task","task_id":"t"},"srt_path":"a.srt","type":"subtitle",)"
            R"("verbose_json_path":"v.json"})"},
        WrittenCase{"TranscriptionOutput",
                    json::write_text(json::write_value(SubTaskOutput{
                        TranscriptionOutput{"a.json", "a.srt", "a.vtt", "a.txt"}})),
                    R"({"srt_path":"a.srt","txt_path":"a.txt","type":"transcription","verbose_json_path":"a.json",)"
                    R"("vtt_path":"a.vtt"})"},
        WrittenCase{
            "BurnInOutput",
            json::write_text(json::write_value(SubTaskOutput{SubtitleBurnOutput{"o.mp4", "v.mp4", "s.srt", 3}})),
            R"({"duration":3.0,"output_video_path":"o.mp4","subtitle_path":"s.srt","type":"subtitle_burn",)"
            R"("video_path":"v.mp4"})"},
        WrittenCase{"BurnInOutputWithoutDuration",
                    json::write_text(json::write_value(SubTaskOutput{SubtitleBurnOutput{"o", "v", "s", std::nullopt}})),
                    R"({"output_video_path":"o","subtitle_path":"s","type":"subtitle_burn","video_path":"v"})"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
