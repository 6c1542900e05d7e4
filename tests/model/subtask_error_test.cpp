// Subtask error records: the two-member rows of cancellation and start-up recovery, the
// members that default and those left out on writing, null versus missing, the array
// forms, and failed chunks.
#include <gtest/gtest.h>

#include <string>

#include "json/outcome.hpp"
#include "model/subtask_error.hpp"
#include "model/written_case.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;
using json::test::via_value;
using test::WrittenCase;

// Checks subtask error records in both directions. The reading cases feed objects and arrays to
// the reader and compare the rewritten record or the error; the writing cases compare text made
// directly from a record with text made through a JSON value. A closing round trip ties the two
// together by requiring that written text reads back equal. The recurring theme is which members
// may be missing, which may be null, and which are left out when written.
class SubTaskErrorReading : public testing::TestWithParam<ReadCase> {};

// Cases read with via_text expect a line and column in their errors; those read with via_value
// start from a parsed value and expect the bare message.
TEST_P(SubTaskErrorReading, GivesTheRecordOrTheError) {
  EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome);
}

// Missing and null differ by member. user_message and failed_chunks accept null as absent;
// user_actions and is_recoverable have defaults when missing, an empty list and false, but refuse
// null. On writing, an empty user_actions disappears while an empty failed_chunks stays, so "no
// chunk list" and "a list of none" remain distinct. Whole seconds become doubles: start_seconds 10
// comes back as 10.0. With both required members missing, code is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Objects, SubTaskErrorReading,
    testing::Values(
        ReadCase{"InterruptedRow", via_text<SubTaskError>,
                 R"({"code":"INTERRUPTED","message":"Task was interrupted when the app closed previously"})",
                 R"({"code":"INTERRUPTED","message":"Task was interrupted when the app closed previously",)"
                 R"("is_recoverable":false})"},
        ReadCase{"CancelledRow", via_text<SubTaskError>,
                 R"({"code":"CANCELLED","message":"Task was cancelled by user"})",
                 R"({"code":"CANCELLED","message":"Task was cancelled by user","is_recoverable":false})"},
        ReadCase{"EveryMember", via_text<SubTaskError>,
                 R"({"code":"CHUNK_FAILED","message":"2 chunks failed","user_message":"Some parts failed",)"
                 R"("user_actions":["Retry","Check the network"],"is_recoverable":true,"failed_chunks":)"
                 R"([{"chunk_index":3,"time_range":"00:10-00:20","start_seconds":10,"end_seconds":20.5,)"
                 R"("error":"timeout"}]})",
                 R"({"code":"CHUNK_FAILED","message":"2 chunks failed","user_message":"Some parts failed",)"
                 R"("user_actions":["Retry","Check the network"],"is_recoverable":true,"failed_chunks":)"
                 R"([{"chunk_index":3,"time_range":"00:10-00:20","start_seconds":10.0,"end_seconds":20.5,)"
                 R"("error":"timeout"}]})"},
        ReadCase{"EmptyChunkListStaysPresent", via_value<SubTaskError>,
                 R"({"code":"C","message":"m","user_actions":[],"failed_chunks":[]})",
                 R"({"code":"C","message":"m","is_recoverable":false,"failed_chunks":[]})"},
        ReadCase{"NullUserMessageAndChunksAreAbsent", via_value<SubTaskError>,
                 R"({"code":"C","message":"m","user_message":null,"failed_chunks":null})",
                 R"({"code":"C","message":"m","is_recoverable":false})"},
        ReadCase{"UndeclaredMemberDropped", via_text<SubTaskError>, R"({"code":"C","details":{"a":1},"message":"m"})",
                 R"({"code":"C","message":"m","is_recoverable":false})"},
        ReadCase{"NullUserActions", via_value<SubTaskError>, R"({"code":"C","message":"m","user_actions":null})",
                 "error: invalid type: null, expected a sequence"},
        ReadCase{"NullIsRecoverable", via_value<SubTaskError>, R"({"code":"C","message":"m","is_recoverable":null})",
                 "error: invalid type: null, expected a boolean"},
        ReadCase{"WithoutMessage", via_text<SubTaskError>, R"({"code":"C"})",
                 "error: missing field `message` at line 1 column 12"},
        ReadCase{"WithoutCodeOrMessage", via_value<SubTaskError>, R"({"user_message":"x"})",
                 "error: missing field `code`"},
        ReadCase{"ChunkWithoutError", via_value<SubTaskError>,
                 R"({"code":"C","message":"m","failed_chunks":[{"chunk_index":0,"time_range":"",)"
                 R"("start_seconds":0,"end_seconds":1}]})",
                 "error: missing field `error`"},
        ReadCase{"NegativeChunkIndex", via_value<SubTaskError>,
                 R"({"code":"C","message":"m","failed_chunks":[[-1,"",0,1,"e"]]})",
                 "error: invalid value: integer `-1`, expected u64"},
        ReadCase{"ChunkAsText", via_value<SubTaskError>, R"({"code":"C","message":"m","failed_chunks":["0-10"]})",
                 "error: invalid type: string \"0-10\", expected struct FailedChunkInfo"},
        ReadCase{"NotAnObject", via_value<SubTaskError>, R"("boom")",
                 "error: invalid type: string \"boom\", expected struct SubTaskError"}),
    test_support::CaseName{});

// Positions after code and message may be cut off, and the defaults fill in; one item alone fails,
// and the message counts all six declared positions. A failed chunk has no such defaults, so four
// of its five positions are an error. The chunk index 18446744073709551615 is the largest unsigned
// 64-bit value and must come back digit for digit, which a detour through a double would not
// allow.
INSTANTIATE_TEST_SUITE_P(
    Arrays, SubTaskErrorReading,
    testing::Values(
        ReadCase{"CodeAndMessage", via_value<SubTaskError>, R"(["C","m"])",
                 R"({"code":"C","message":"m","is_recoverable":false})"},
        ReadCase{"OnlyCode", via_text<SubTaskError>, R"(["C"])",
                 "error: invalid length 1, expected struct SubTaskError with 6 elements at line 1 column 5"},
        ReadCase{"AllSix", via_value<SubTaskError>,
                 R"(["C","m","u",["a"],true,[[18446744073709551615,"r",1.5,2,"e"]]])",
                 R"({"code":"C","message":"m","user_message":"u","user_actions":["a"],"is_recoverable":true,)"
                 R"("failed_chunks":[{"chunk_index":18446744073709551615,"time_range":"r","start_seconds":1.5,)"
                 R"("end_seconds":2.0,"error":"e"}]})"},
        ReadCase{"ShortChunkArray", via_value<SubTaskError>, R"(["C","m",null,[],false,[[0,"r",1,2]]])",
                 "error: invalid length 4, expected struct FailedChunkInfo with 5 elements"}),
    test_support::CaseName{});

// Takes finished texts, so one comparison serves the direct writer and the value writer alike.
class SubTaskErrorWriting : public testing::TestWithParam<WrittenCase> {};

// The writing itself happens where the cases are listed; the body only compares the two strings.
TEST_P(SubTaskErrorWriting, GivesTheExpectedText) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Sets every member, so nothing is left out on writing. The newline and the quotes exercise
// escaping, and the start of 30 shows that a whole number of seconds is still written as 30.0.
const SubTaskError kFull{"CHUNK_FAILED", "line\nbreak \"quoted\"",
                         "Try again",    {"Retry"},
                         true,           std::vector<FailedChunkInfo>{{1, "0:30-1:00", 30, 60.25, "HTTP 500"}}};

// Direct text keeps the declared order, code then message, while a JSON value sorts its members by
// name, so failed_chunks moves ahead of is_recoverable. Both paths must drop the same members: an
// absent user message and an empty action list go, and an empty chunk list stays.
INSTANTIATE_TEST_SUITE_P(
    Forms, SubTaskErrorWriting,
    testing::Values(
        WrittenCase{"NoUserMessageAndNoActions",
                    json::write_text(SubTaskError{"C", "m", std::nullopt, {}, true, std::nullopt}),
                    R"({"code":"C","message":"m","is_recoverable":true})"},
        WrittenCase{"Full", json::write_text(kFull),
                    R"({"code":"CHUNK_FAILED","message":"line\nbreak \"quoted\"","user_message":"Try again",)"
                    R"("user_actions":["Retry"],"is_recoverable":true,"failed_chunks":[{"chunk_index":1,)"
                    R"("time_range":"0:30-1:00","start_seconds":30.0,"end_seconds":60.25,"error":"HTTP 500"}]})"},
        WrittenCase{"FullValueInNameOrder", json::write_text(json::write_value(kFull)),
                    R"({"code":"CHUNK_FAILED","failed_chunks":[{"chunk_index":1,"end_seconds":60.25,)"
                    R"("error":"HTTP 500","start_seconds":30.0,"time_range":"0:30-1:00"}],"is_recoverable":true,)"
                    R"("message":"line\nbreak \"quoted\"","user_actions":["Retry"],"user_message":"Try again"})"},
        WrittenCase{"ValueLeavesOutTheSameMembers",
                    json::write_text(json::write_value(SubTaskError{
                        "C", "m", std::nullopt, {}, false, std::vector<FailedChunkInfo>{}})),
                    R"({"code":"C","failed_chunks":[],"is_recoverable":false,"message":"m"})"}),
    test_support::CaseName{});

TEST(SubTaskErrorRoundTrip, WrittenTextReadsBackEqual) {
  // The third record is the delicate one. Its user message is present but empty, its actions are
  // two empty strings and its chunk list is present but empty. If the writer treated any of these
  // as absent, the record read back would differ from the one written.
  for (const SubTaskError& error : {kFull, SubTaskError{"INTERRUPTED", "m", std::nullopt, {}, false, std::nullopt},
                                    SubTaskError{"C", "", "", {"", ""}, false, std::vector<FailedChunkInfo>{}}}) {
    const std::string text = json::write_text(error);
    // The text is printed on failure because it shows whether the writer or the reader lost the
    // member.
    EXPECT_EQ(json::read_text<SubTaskError>(text), error) << text;
  }
}

}  // namespace
}  // namespace vexorant::model
