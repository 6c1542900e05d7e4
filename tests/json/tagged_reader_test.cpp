// Reading tagged records: the tag anywhere, held-back members, the array form with the tag
// first, tag errors, and what changes for members held back (variant numbers as tags,
// unit enums of the wrong type).
#include <gtest/gtest.h>

#include "json/fixtures.hpp"
#include "json/outcome.hpp"
#include "support/case_names.hpp"

namespace vexorant::json::test {
namespace {

// Each parameter holds a name, a reading function, the input and the expected outcome. The
// function is either via_text, which reads JSON text directly, or via_value, which goes through a
// JSON value. Error outcomes of via_text end in a line and column, while those of via_value have
// none, because a value does not remember where it stood in the text. Keep that difference when
// adding a case. Names must be unique within one suite below, but may repeat between the two
// suites, as TagFirst does, since the suite prefix becomes part of the full test name.
class TaggedReading : public testing::TestWithParam<ReadCase> {};

// A successful read is written out again, so success and failure are both plain strings and one
// comparison serves for every case. The outcome therefore shows the record after reading, not the
// input: the tag comes first, members follow in declaration order, absent optionals disappear and
// defaults appear. For example, {"type":"transcribe"} gives model, language and formats with their
// default values. When adding a case, write the expected text in that form even if the input has
// another order, or the comparison fails although the record was read correctly.
TEST_P(TaggedReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// The outer tag must be a name, so "type":0 fails. The tag inside source belongs to a held-back
// member and may also be an index: 0 is previous_task, 1 is user, 2 is out of range and -1 has the
// wrong type. Reordering the variants of Origin would change what those numbers mean. A repeated
// tag is an error in text, at column 28 where the second key starts, but in a value the last one
// wins, because a JSON object value keeps one entry per key. An unknown tag is reported before the
// wrongly typed path that follows it.
INSTANTIATE_TEST_SUITE_P(
    Objects, TaggedReading,
    testing::Values(
        ReadCase{"TagFirst", via_text<Input>, R"({"type":"media","path":"a.mp4"})",
                 R"({"type":"media","path":"a.mp4"})"},
        ReadCase{"TagLast", via_text<Input>, R"({"path":"a.mp4","type":"media"})",
                 R"({"type":"media","path":"a.mp4"})"},
        ReadCase{"NestedTaggedRecord", via_text<Input>,
                 R"({"srt_path":"a.srt","type":"subtitle","source":{"from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"OptionalNullInVariant", via_value<Input>,
                 R"({"type":"subtitle","verbose_path":null,"srt_path":"a.srt","source":{"from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"UndeclaredMemberOfVariantIgnored", via_text<Input>,
                 R"({"type":"subtitle","path":"x","srt_path":"a.srt","source":{"from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"MemberlessVariantIgnoresMembers", via_text<Input>,
                 R"({"type":"subtitle","srt_path":"a","source":{"task_id":"t1","from":"user"}})",
                 R"({"type":"subtitle","srt_path":"a","source":{"from":"user"}})"},
        ReadCase{"VariantMemberMissing", via_text<Input>, R"({"type":"subtitle","srt_path":"a.srt"})",
                 "error: missing field `source` at line 1 column 38"},
        ReadCase{"NestedVariantMemberMissing", via_text<Input>,
                 R"({"type":"subtitle","srt_path":"a","source":{"from":"previous_task"}})",
                 "error: missing field `task_id` at line 1 column 67"},
        ReadCase{"TagMissing", via_text<Input>, R"({"path":"a"})", "error: missing field `type` at line 1 column 12"},
        ReadCase{"NestedTagMissing", via_value<Input>, R"({"type":"subtitle","srt_path":"a","source":{}})",
                 "error: missing field `from`"},
        ReadCase{"TagTwiceInText", via_text<Input>, R"({"type":"media","path":"a","type":"media"})",
                 "error: duplicate field `type` at line 1 column 28"},
        ReadCase{"TagTwiceInValue", via_value<Input>, R"({"type":"subtitle","path":"a","type":"media"})",
                 R"({"type":"media","path":"a"})"},
        ReadCase{"MemberTwiceInText", via_text<Input>, R"({"path":"a","type":"media","path":"b"})",
                 "error: duplicate field `path` at line 1 column 28"},
        ReadCase{"TagInOtherCase", via_text<Input>, R"({"type":"Media","path":"a"})",
                 "error: unknown variant `Media`, expected `media` or `subtitle` at line 1 column 9"},
        ReadCase{"TagErrorBeforeLaterMembers", via_text<Input>, R"({"type":"video","path":1})",
                 "error: unknown variant `video`, expected `media` or `subtitle` at line 1 column 9"},
        ReadCase{"TagAsNumber", via_text<Input>, R"({"type":1,"path":"a"})",
                 "error: invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        ReadCase{"TagAsNumberInValue", via_value<Input>, R"({"type":0,"path":"a"})",
                 "error: invalid type: integer `0`, expected variant identifier"},
        ReadCase{"HeldBackTagAsNumber", via_text<Input>, R"({"type":"subtitle","srt_path":"a","source":{"from":1}})",
                 R"({"type":"subtitle","srt_path":"a","source":{"from":"user"}})"},
        ReadCase{"HeldBackTagAsZero", via_value<Input>,
                 R"({"type":"subtitle","srt_path":"a","source":{"from":0,"task_id":"t"}})",
                 R"({"type":"subtitle","srt_path":"a","source":{"from":"previous_task","task_id":"t"}})"},
        ReadCase{"HeldBackTagNumberOutOfRange", via_text<Input>,
                 R"({"type":"subtitle","srt_path":"a","source":{"from":2}})",
                 "error: invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 52"},
        ReadCase{"HeldBackTagNegative", via_value<Input>, R"({"type":"subtitle","srt_path":"a","source":{"from":-1}})",
                 "error: invalid type: integer `-1`, expected variant identifier"},
        ReadCase{"HeldBackTagUnknown", via_value<Input>, R"({"type":"subtitle","srt_path":"a","source":{"from":"x"}})",
                 "error: unknown variant `x`, expected `previous_task` or `user`"},
        ReadCase{"HeldBackEnumOfWrongType", via_text<Options>, R"({"type":"render","quality":5})",
                 "error: invalid type: integer `5`, expected string or map at line 1 column 28"},
        ReadCase{"HeldBackEnumMap", via_text<Options>, R"({"quality":{"done":null},"type":"render"})",
                 R"({"type":"render","quality":"done","preset":"veryfast"})"},
        ReadCase{"HeldBackEnumMapOfTwo", via_text<Options>, R"({"type":"render","quality":{"done":null,"x":1}})",
                 "error: invalid value: map, expected map with a single key at line 1 column 28"},
        ReadCase{"DefaultsOfTheCarriedRecord", via_text<Options>, R"({"type":"transcribe"})",
                 R"({"type":"transcribe","model":"whisper-1","language":"","formats":["srt"]})"},
        ReadCase{"RequiredOfTheCarriedRecord", via_value<Options>, R"({"type":"translate","model":"m"})",
                 "error: missing field `target`"},
        ReadCase{"NotAnObject", via_text<Input>, R"("media")",
                 "error: invalid type: string \"media\", expected internally tagged enum Input at line 1 column 1"},
        ReadCase{"Null", via_value<Options>, "null",
                 "error: invalid type: null, expected internally tagged enum Options"},
        ReadCase{"NestedNotAnObject", via_value<Input>, R"({"type":"subtitle","srt_path":"a","source":"user"})",
                 "error: invalid type: string \"user\", expected internally tagged enum Origin"}),
    test_support::CaseName{});

// After the tag, the elements fill the variant's members in declaration order, and null stands for
// an absent optional such as verbose_path. Lengths in errors leave out the tag:
// ["subtitle",null,"a"] reports length 2 of 3. An extra element is reported differently by each
// path: text calls it trailing characters at column 14, where "b" starts, while a value reports
// the length. Defaults work by position: ["translate","gemini","fr"] gets its default formats, yet
// ["transcribe"] fails with length 2, because the third member of Transcribe has no default in
// array form, although the object form may omit it.
INSTANTIATE_TEST_SUITE_P(
    Arrays, TaggedReading,
    testing::Values(
        ReadCase{"TagFirst", via_text<Input>, R"(["media","a.mp4"])", R"({"type":"media","path":"a.mp4"})"},
        ReadCase{"NestedArrays", via_value<Input>, R"(["subtitle",null,"a.srt",["previous_task","t1"]])",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"previous_task","task_id":"t1"}})"},
        ReadCase{"NestedArrayTagAsNumber", via_text<Input>, R"(["subtitle",null,"a.srt",[1]])",
                 R"({"type":"subtitle","srt_path":"a.srt","source":{"from":"user"}})"},
        ReadCase{"Empty", via_text<Input>, "[]", "error: missing field `type` at line 1 column 2"},
        ReadCase{"TagOnly", via_text<Input>, R"(["media"])",
                 "error: invalid length 0, expected struct variant Input::Media with 1 element at line 1 column 9"},
        ReadCase{"ShortVariant", via_value<Input>, R"(["subtitle",null,"a"])",
                 "error: invalid length 2, expected struct variant Input::Subtitle with 3 elements"},
        ReadCase{"TooLongInText", via_text<Input>, R"(["media","a","b"])",
                 "error: trailing characters at line 1 column 14"},
        ReadCase{"TooLongInValue", via_value<Input>, R"(["media","a","b"])",
                 "error: invalid length 2, expected fewer elements in array"},
        ReadCase{"TagAsNumber", via_text<Input>, R"([0,"a"])",
                 "error: invalid type: integer `0`, expected variant identifier at line 1 column 2"},
        ReadCase{"CarriedRecordDefaults", via_text<Options>, R"(["translate","gemini","fr"])",
                 R"({"type":"translate","model":"gemini","target":"fr","formats":["srt"]})"},
        ReadCase{"CarriedRecordNoArrayDefault", via_text<Options>, R"(["transcribe"])",
                 "error: invalid length 2, expected struct Transcribe with 4 elements at line 1 column 14"},
        ReadCase{"CarriedRecordRequired", via_value<Options>, R"(["translate","m"])",
                 "error: invalid length 1, expected struct Translate with 3 elements"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::json::test
