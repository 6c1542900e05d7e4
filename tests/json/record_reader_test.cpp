// Reading plain records: members in any order, undeclared ones skipped, repeated ones
// refused in text, missing/null/default rules, integer widths, array forms, unit enums.
#include <gtest/gtest.h>

#include "json/fixtures.hpp"
#include "json/outcome.hpp"
#include "support/case_names.hpp"

namespace vexorant::json::test {
namespace {

// Reads small JSON inputs as the sample records and compares one string: the record written again,
// or "error: " with the message. Each case carries a function pointer, via_text or via_value for
// its type, so one parameterised body serves records, lists and enums. The two paths differ on
// purpose: only text errors end in a line and column, and only text can show a repeated name,
// since parsing to a value first keeps just the last. The plain tests at the end check the wording
// for unknown names and wrong types, and that a failure yields no record.
class RecordReading : public testing::TestWithParam<ReadCase> {};

// Writing the record again shows defaults and omissions, so 1 read as a double comes back as 1.0.
// Error columns are part of the contract: a repeated name is reported where it starts, a missing
// member at the closing brace. In the array form the reported length is the index of the first
// slot that could not be filled: for Transcribe, ["m"] sets the model, language takes its default,
// and prompt at index 2 has no array default, hence "invalid length 2" although one element was
// given. Extra elements are "trailing characters" in text but a length error in a value.
TEST_P(RecordReading, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// Members, names, repeated names.
INSTANTIATE_TEST_SUITE_P(
    Members, RecordReading,
    testing::Values(
        ReadCase{"EmptyObjectOfOptionals", via_text<Facts>, "{}", "{}"},
        ReadCase{"MembersInAnyOrder", via_text<Facts>, R"({"language":"en","duration":1.5})",
                 R"({"duration":1.5,"language":"en"})"},
        ReadCase{"NameInOtherCaseIsUndeclared", via_text<Facts>, R"({"Duration":90})", "{}"},
        ReadCase{"UndeclaredMembersSkippedWhateverTheyHold", via_text<Facts>,
                 R"({"x":{"y":[1,{"z":null}],"w":"v"},"count":3,"q":[[],{}]})", R"({"count":3})"},
        ReadCase{"RepeatedNameInText", via_text<Facts>, R"({"duration":1,"duration":2})",
                 "error: duplicate field `duration` at line 1 column 15"},
        ReadCase{"RepeatedNameInValueKeepsTheLast", via_value<Facts>, R"({"duration":1,"duration":2})",
                 R"({"duration":2.0})"},
        ReadCase{"RepeatedUndeclaredNameIsFine", via_text<Facts>, R"({"x":1,"x":2})", "{}"},
        ReadCase{"AliasFillsTheMember", via_text<Word>, R"({"start":1,"end":2,"text":"hi"})",
                 R"({"start":1.0,"end":2.0,"word":"hi"})"},
        ReadCase{"AliasAndNameTogether", via_text<Word>, R"({"start":1,"end":2,"word":"a","text":"b"})",
                 "error: duplicate field `word` at line 1 column 31"},
        ReadCase{"AliasMissingNamesTheMember", via_text<Word>, R"({"start":0.5,"end":1.0})",
                 "error: missing field `word` at line 1 column 23"},
        ReadCase{"FreeValueTakenAsItIs", via_value<Event>, R"({"target":"t","fields":[1,2]})",
                 R"({"target":"t","level":null,"fields":[1,2]})"},
        ReadCase{"FreeValueFromTextCollapsesRepeatedNames", via_text<Event>,
                 R"({"target":"t","fields":{"b":1,"a":{"k":1,"k":2.5}}})",
                 R"({"target":"t","level":null,"fields":{"a":{"k":2.5},"b":1}})"},
        ReadCase{"FreeValueNullIsAbsent", via_text<Event>, R"({"target":"t","fields":null})",
                 R"({"target":"t","level":null,"fields":null})"},
        ReadCase{"RecordOfWrongType", via_text<Facts>, R"("x")",
                 "error: invalid type: string \"x\", expected struct Facts at line 1 column 1"},
        ReadCase{"RecordAsNull", via_value<Facts>, "null", "error: invalid type: null, expected struct Facts"},
        ReadCase{"NestedRecordError", via_text<Job>, R"({"id":"a","stage":"done","created_at":1,"facts":[]})",
                 "error: invalid length 0, expected struct Facts with 5 elements at line 1 column 50"},
        ReadCase{"TextAfterTheValue", via_text<Facts>, R"({} {"count":1})",
                 "error: trailing characters at line 1 column 4"}),
    test_support::CaseName{});

// Missing members, null and defaults.
INSTANTIATE_TEST_SUITE_P(
    Presence, RecordReading,
    testing::Values(
        ReadCase{"DefaultsFillMissingMembers", via_text<Transcribe>, "{}",
                 R"({"model":"whisper-1","language":"","formats":["srt"]})"},
        ReadCase{"NullForADefaultedMemberFails", via_text<Transcribe>, R"({"model":null})",
                 "error: invalid type: null, expected a string at line 1 column 10"},
        ReadCase{"NullForADefaultedListFails", via_value<Failure>, R"({"code":"c","message":"m","actions":null})",
                 "error: invalid type: null, expected a sequence"},
        ReadCase{"NullForAnOptionalIsAbsent", via_text<Transcribe>, R"({"prompt":null,"language":"fr"})",
                 R"({"model":"whisper-1","language":"fr","formats":["srt"]})"},
        ReadCase{"NullForARequiredMemberFails", via_text<Cue>, R"({"start":null,"end":1,"text":""})",
                 "error: invalid type: null, expected f64 at line 1 column 10"},
        ReadCase{"FirstMissingInDeclarationOrder", via_text<Failure>, R"({"recoverable":true})",
                 "error: missing field `code` at line 1 column 20"},
        ReadCase{"SecondMissing", via_text<Failure>, R"({"code":"INTERRUPTED"})",
                 "error: missing field `message` at line 1 column 22"},
        ReadCase{"TwoMemberErrorRecord", via_text<Failure>, R"({"code":"CANCELLED","message":"Task was cancelled"})",
                 R"({"code":"CANCELLED","message":"Task was cancelled","recoverable":false})"},
        ReadCase{"OptionalsWrittenAsNull", via_text<Job>, R"({"id":"a","stage":"done","created_at":7})",
                 R"({"id":"a","stage":"done","facts":null,"created_at":7,"completed_at":null})"},
        ReadCase{"EmptyNestedRecordStaysPresent", via_text<Job>,
                 R"({"id":"a","stage":"done","created_at":7,"facts":{}})",
                 R"({"id":"a","stage":"done","facts":{},"created_at":7,"completed_at":null})"},
        ReadCase{"RequiredNestedRecordMissing", via_value<Outer>, "{}", "error: missing field `inner`"},
        ReadCase{"DefaultFromAConstant", via_text<Render>, "{}", R"({"quality":"running","preset":"veryfast"})"}),
    test_support::CaseName{});

// Numbers: integer widths and signs, floats from integers.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RecordReading,
    testing::Values(
        ReadCase{"FloatFromInteger", via_text<Facts>, R"({"duration":90})", R"({"duration":90.0})"},
        ReadCase{"FloatFromExponent", via_text<Facts>, R"({"duration":1.5E3})", R"({"duration":1500.0})"},
        ReadCase{"IntegerFromFloat", via_text<Facts>, R"({"file_size":90.0})",
                 "error: invalid type: floating point `90.0`, expected i64 at line 1 column 14"},
        ReadCase{"IntegerFromFraction", via_value<Facts>, R"({"file_size":1.5})",
                 "error: invalid type: floating point `1.5`, expected i64"},
        ReadCase{"IntegerFromExponent", via_text<Facts>, R"({"file_size":1e2})",
                 "error: invalid type: floating point `100.0`, expected i64 at line 1 column 14"},
        ReadCase{"I32OutOfRange", via_text<Facts>, R"({"count":3000000000})",
                 "error: invalid value: integer `3000000000`, expected i32 at line 1 column 10"},
        ReadCase{"I32Bounds", via_text<Facts>, R"([null,null,-2147483648,null,null])", R"({"count":-2147483648})"},
        ReadCase{"I32Low", via_text<Facts>, R"({"count":-2147483649})",
                 "error: invalid value: integer `-2147483649`, expected i32 at line 1 column 10"},
        ReadCase{"I64Extremes", via_text<Facts>, R"({"file_size":-9223372036854775808})",
                 R"({"file_size":-9223372036854775808})"},
        ReadCase{"I64High", via_text<Facts>, R"({"file_size":9223372036854775808})",
                 "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 14"},
        ReadCase{"U64Extreme", via_text<Chunk>, R"([18446744073709551615,"r",0,1,""])",
                 R"({"index":18446744073709551615,"range":"r","start":0.0,"end":1.0,"error":""})"},
        ReadCase{"U64Beyond", via_text<Chunk>, R"([18446744073709551616,"r",0,1,""])",
                 "error: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 2"},
        ReadCase{"UnsignedFromNegative", via_value<Chunk>, R"([-1,"r",0,1,""])",
                 "error: invalid value: integer `-1`, expected u64"},
        ReadCase{"U8OutOfRange", via_text<Render>, R"({"crf":256})",
                 "error: invalid value: integer `256`, expected u8 at line 1 column 8"},
        ReadCase{"U8InRange", via_text<Render>, R"({"crf":5})", R"({"quality":"running","crf":5,"preset":"veryfast"})"},
        ReadCase{"UsizeNegative", via_text<Analysis>, R"({"chunks":[0,-1],"first":0})",
                 "error: invalid value: integer `-1`, expected usize at line 1 column 14"},
        ReadCase{"UsizeFloat", via_text<Analysis>, R"({"chunks":[1.0],"first":0})",
                 "error: invalid type: floating point `1.0`, expected usize at line 1 column 12"},
        ReadCase{"IntegerFromString", via_value<Render>, R"({"crf":"5"})",
                 "error: invalid type: string \"5\", expected u8"},
        ReadCase{"BooleanOnlyFromBooleans", via_text<Entry>, R"({"id":"1","term":"t","keep":1})",
                 "error: invalid type: integer `1`, expected a boolean at line 1 column 29"},
        ReadCase{"TextOnlyFromStrings", via_text<Entry>, R"({"id":1,"term":"t","keep":true})",
                 "error: invalid type: integer `1`, expected a string at line 1 column 7"},
        ReadCase{"ListElementsByKind", via_text<Transcribe>, R"({"formats":["srt",null]})",
                 "error: invalid type: null, expected a string at line 1 column 19"},
        ReadCase{"ListFromObject", via_text<Transcribe>, R"({"formats":{}})",
                 "error: invalid type: map, expected a sequence at line 1 column 12"}),
    test_support::CaseName{});

// The array form.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, RecordReading,
    testing::Values(
        ReadCase{"AllElements", via_text<Cue>, R"([0.0,1.5,"a"])", R"({"start":0.0,"end":1.5,"text":"a"})"},
        ReadCase{"OneTooFew", via_text<Cue>, R"([0.0,1.5])",
                 "error: invalid length 2, expected struct Cue with 3 elements at line 1 column 9"},
        ReadCase{"OneTooManyInText", via_text<Cue>, R"([0,1,"a",4])", "error: trailing characters at line 1 column 10"},
        ReadCase{"OneTooManyInValue", via_value<Cue>, R"([0,1,"a",4])",
                 "error: invalid length 4, expected fewer elements in array"},
        ReadCase{"TrailingDefaultsFilled", via_text<Transcribe>, R"(["m","en",null])",
                 R"({"model":"m","language":"en","formats":["srt"]})"},
        ReadCase{"OptionalWithoutArrayDefault", via_text<Transcribe>, R"(["m"])",
                 "error: invalid length 2, expected struct Transcribe with 4 elements at line 1 column 5"},
        ReadCase{"RequiredAfterDefault", via_value<Translate>, R"(["m"])",
                 "error: invalid length 1, expected struct Translate with 3 elements"},
        ReadCase{"EveryDefaultedElementMayBeMissing", via_text<Render>, "[]",
                 R"({"quality":"running","preset":"veryfast"})"},
        ReadCase{"OptionalWithArrayDefault", via_text<Analysis>, R"([[0,1,2],2])",
                 R"({"chunks":[0,1,2],"first":2,"summary":null})"},
        ReadCase{"AllOptionalsNeedAllElements", via_text<Facts>, R"([null,null,null,"en"])",
                 "error: invalid length 4, expected struct Facts with 5 elements at line 1 column 21"},
        ReadCase{"NullsForOptionals", via_text<Facts>, R"([1,null,null,"en",null])",
                 R"({"duration":1.0,"language":"en"})"},
        ReadCase{"TwoOfSix", via_text<Failure>, R"(["c","m"])", R"({"code":"c","message":"m","recoverable":false})"},
        ReadCase{"OneOfSix", via_text<Failure>, R"(["c"])",
                 "error: invalid length 1, expected struct Failure with 6 elements at line 1 column 5"},
        ReadCase{"SingleMemberNesting", via_value<Outer>, R"([["running"]])", R"({"inner":{"stage":"running"}})"},
        ReadCase{"EnumHasNoArrayForm", via_value<Outer>, R"([[["running"]]])",
                 "error: invalid type: sequence, expected string or map"},
        ReadCase{"SingleMemberNestingMixed", via_value<Outer>, R"([{"stage":"done"}])",
                 R"({"inner":{"stage":"done"}})"},
        ReadCase{"EmptyArrayOfOne", via_value<Outer>, "[]",
                 "error: invalid length 0, expected struct Outer with 1 element"},
        ReadCase{"TwoElementsOfOne", via_value<Outer>, R"([{"stage":"done"},1])",
                 "error: invalid length 2, expected fewer elements in array"},
        ReadCase{"ListOfRecords", via_text<std::vector<Cue>>, R"([[1,2,"a"],{"text":"b","end":4,"start":3}])",
                 R"([{"start":1.0,"end":2.0,"text":"a"},{"start":3.0,"end":4.0,"text":"b"}])"},
        ReadCase{"ListStopsAtFirstBadElement", via_text<std::vector<Cue>>, R"([[1,2,"a"],{"start":3},5])",
                 "error: missing field `end` at line 1 column 22"}),
    test_support::CaseName{});

// Unit enums.
INSTANTIATE_TEST_SUITE_P(
    UnitEnums, RecordReading,
    testing::Values(
        ReadCase{"Name", via_text<Stage>, R"("running")", R"("running")"},
        ReadCase{"OneMemberObject", via_text<Stage>, R"({"done":null})", R"("done")"},
        ReadCase{"OneMemberObjectFromValue", via_value<Stage>, R"({"done":null})", R"("done")"},
        ReadCase{"NameInOtherCase", via_text<Stage>, R"("Pending")",
                 "error: unknown variant `Pending`, expected one of `pending`, `running`, `done` at line 1 column 1"},
        ReadCase{"UnknownObjectMember", via_value<Stage>, R"({"later":null})",
                 "error: unknown variant `later`, expected one of `pending`, `running`, `done`"},
        ReadCase{"ObjectMemberNotNull", via_text<Stage>, R"({"done":1})",
                 "error: invalid type: integer `1`, expected unit at line 1 column 9"},
        ReadCase{"WrongTypeInText", via_text<Stage>, "5", "error: expected value at line 1 column 1"},
        ReadCase{"WrongTypeInValue", via_value<Stage>, "5", "error: invalid type: integer `5`, expected string or map"},
        ReadCase{"EmptyObjectInText", via_text<Stage>, "{}", "error: expected value at line 1 column 2"},
        ReadCase{"EmptyObjectInValue", via_value<Stage>, "{}",
                 "error: invalid value: map, expected map with a single key"},
        ReadCase{"TwoMembersInValue", via_value<Stage>, R"({"done":null,"pending":null})",
                 "error: invalid value: map, expected map with a single key"},
        ReadCase{"MemberInRecord", via_text<Job>, R"({"id":"a","stage":"Done","created_at":1})",
                 "error: unknown variant `Done`, expected one of `pending`, `running`, `done` at line 1 column 19"},
        ReadCase{"NullMemberInRecord", via_text<Job>, R"({"id":"a","stage":null,"created_at":1})",
                 "error: expected value at line 1 column 19"}),
    test_support::CaseName{});

// Calls unknown_variant directly because its sentence changes with the number of allowed names, in
// three forms: one name alone, two joined by "or", and a comma list after "one of" from three on.
// Names are quoted in backquotes and keep the order given, so enum messages follow the order of
// the descriptor. The readers use the same sentence: "Pending" read as a Stage gives the
// three-name form with pending, running and done, and the text reader then adds the position.
TEST(UnknownVariantText, ListsNamesByCount) {
  // One array serves all three checks, and span's first(n) views its first n names without copying
  // them.
  constexpr std::array<std::string_view, 3> names{"a", "b", "c"};
  // With a single candidate there is no choice to describe, so neither "one of" nor "or" appears.
  EXPECT_EQ(unknown_variant("x", std::span(names).first(1)), "unknown variant `x`, expected `a`");
  // Two names are joined by "or" without a comma; this form holds for exactly two.
  EXPECT_EQ(unknown_variant("x", std::span(names).first(2)), "unknown variant `x`, expected `a` or `b`");
  // The whole array is passed here, and three is the smallest count that takes the list form, in
  // which no "or" stands before the last name.
  EXPECT_EQ(unknown_variant("x", names), "unknown variant `x`, expected one of `a`, `b`, `c`");
}

// Fixes how a message describes the value it found, which depends on its JSON type: booleans and
// strings are shown with their content, an object only as "map". The inputs use the array form of
// Cue, whose slots are start, end and text in that order, so the place of the bad element decides
// whether "f64" or "a string" is expected. Each input has the full three elements and a single
// wrong one, which keeps length errors and earlier type errors out of the way.
TEST(ReadErrors, NameTheFoundValue) {
  // Binds the record type and the value path, so the expected messages below carry no line and
  // column.
  const auto found = [](const char* input) { return via_value<Cue>(input); };
  // The bad element is in the start slot. A boolean is not converted to 1 or 0, although integers
  // are accepted for a double.
  EXPECT_EQ(found(R"([true,1,""])"), "error: invalid type: boolean `true`, expected f64");
  // The integers 1 and 2 pass as start and end, so reading gets as far as text, where false is
  // refused instead of being turned into the word "false".
  EXPECT_EQ(found(R"([1,2,false])"), "error: invalid type: boolean `false`, expected a string");
  // Even an empty object does not count as empty text, and the message gives its kind without its
  // content or size.
  EXPECT_EQ(found(R"([1,2,{}])"), "error: invalid type: map, expected a string");
  EXPECT_EQ(found(R"([1,"t\"\\\n\u0001",""])"), "error: invalid type: string \"t\\\"\\\\\\n\\u{1}\", expected f64");
}

// Start and end are valid and come first, so the read fails only at the number given for text. The
// test calls read_text itself, not via_text, because the point is the state of the returned
// object: it holds no value, so a caller cannot pick up a Cue with two members set and the third
// left at its default.
TEST(ReadErrors, NoPartialRecord) {
  // A failed read gives nothing back, however far it got.
  EXPECT_FALSE(read_text<Cue>(R"({"start":1,"end":2,"text":3})").has_value());
}

}  // namespace
}  // namespace vexorant::json::test
