// The Gemini file upload reply: required and optional members under their camelCase names,
// members the record does not declare, and the array forms.
#include <gtest/gtest.h>

#include "json/outcome.hpp"
#include "model/gemini_files.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

using json::test::ReadCase;
using json::test::via_text;

// The written form when the three optional members are absent: they appear as `null` and are not
// dropped. It is the outcome of two cases, an object with just the required members and an array
// of six with three nulls, so both forms must give an equal record.
constexpr const char* kMinimal =
    R"({"file":{"name":"files/abc","uri":"https://files.example/abc","mimeType":"audio/wav",)"
    R"("sizeBytes":null,"createTime":null,"expirationTime":null}})";

// The cases here read from text, so their errors end in a line and column, which is part of the
// exact match.
class UploadReply : public testing::TestWithParam<ReadCase> {};

TEST_P(UploadReply, GivesTheRecordOrTheError) { EXPECT_EQ(GetParam().read(GetParam().input), GetParam().outcome); }

// The column depends on the kind of error. For a wrong type it is where the value starts: the
// number in SizeAsNumber begins at column 58. For an absent member it is the closing brace of the
// object lacking it, so WithoutName gives 34, the inner brace, and not the outer one at 35. A
// repeated name is reported at its second opening quote. `sizeBytes` must be text, as a bare
// number is refused. Undeclared members are skipped at both levels, nested values included, and
// names are case-sensitive, so `mimetype` leaves `mimeType` absent. An array needs all six places,
// nulls included.
INSTANTIATE_TEST_SUITE_P(
    Replies, UploadReply,
    testing::Values(
        ReadCase{"RequiredOnly", via_text<GeminiFileUploadResponse>,
                 R"({"file":{"name":"files/abc","uri":"https://files.example/abc","mimeType":"audio/wav"}})", kMinimal},
        ReadCase{"FullReplyWithUndeclaredMembers", via_text<GeminiFileUploadResponse>,
                 R"({"file":{"name":"files/abc","displayName":"audio.wav","mimeType":"audio/x-wav",)"
                 R"("sizeBytes":"1048576","createTime":"2024-05-01T10:00:00.123456Z",)"
                 R"("updateTime":"2024-05-01T10:00:00.123456Z","expirationTime":"2024-05-03T10:00:00.123456Z",)"
                 R"("sha256Hash":"ZmFrZQ==","uri":"https://files.example/abc","state":"ACTIVE",)"
                 R"("source":"UPLOADED","videoMetadata":{"d":[1,{"x":null}]}},"extra":[[],{}]})",
                 R"({"file":{"name":"files/abc","uri":"https://files.example/abc","mimeType":"audio/x-wav",)"
                 R"("sizeBytes":"1048576","createTime":"2024-05-01T10:00:00.123456Z",)"
                 R"("expirationTime":"2024-05-03T10:00:00.123456Z"}})"},
        ReadCase{"SizeAsNumber", via_text<GeminiFileUploadResponse>,
                 R"({"file":{"name":"n","uri":"u","mimeType":"m","sizeBytes":1048576}})",
                 "error: invalid type: integer `1048576`, expected a string at line 1 column 58"},
        ReadCase{"WithoutName", via_text<GeminiFileUploadResponse>, R"({"file":{"uri":"u","mimeType":"m"}})",
                 "error: missing field `name` at line 1 column 34"},
        ReadCase{"EmptyReply", via_text<GeminiFileUploadResponse>, "{}",
                 "error: missing field `file` at line 1 column 2"},
        ReadCase{"NullFile", via_text<GeminiFileUploadResponse>, R"({"file":null})",
                 "error: invalid type: null, expected struct GeminiFileInfo at line 1 column 9"},
        ReadCase{"MediaTypeInLowerCase", via_text<GeminiFileUploadResponse>,
                 R"({"file":{"name":"n","uri":"u","mimetype":"m"}})",
                 "error: missing field `mimeType` at line 1 column 45"},
        ReadCase{"NullUri", via_text<GeminiFileUploadResponse>, R"({"file":{"name":"n","uri":null,"mimeType":"m"}})",
                 "error: invalid type: null, expected a string at line 1 column 27"},
        ReadCase{"RepeatedUri", via_text<GeminiFileUploadResponse>,
                 R"({"file":{"name":"n","uri":"a","uri":"b","mimeType":"m"}})",
                 "error: duplicate field `uri` at line 1 column 31"},
        ReadCase{"ReplyOfWrongType", via_text<GeminiFileUploadResponse>, "[]",
                 "error: invalid length 0, expected struct GeminiFileUploadResponse with 1 element at line 1 column 2"},
        ReadCase{
            "ReplyAsString", via_text<GeminiFileUploadResponse>, R"("files/abc")",
            "error: invalid type: string \"files/abc\", expected struct GeminiFileUploadResponse at line 1 column 1"},
        ReadCase{"FileAsArrayOfSix", via_text<GeminiFileUploadResponse>,
                 R"([["files/abc","https://files.example/abc","audio/wav",null,null,null]])", kMinimal},
        ReadCase{"FileAsArrayOfThree", via_text<GeminiFileUploadResponse>, R"([["n","u","m"]])",
                 "error: invalid length 3, expected struct GeminiFileInfo with 6 elements at line 1 column 14"}),
    test_support::CaseName{});

// Goes through the named functions for the whole reply and for the file record alone, where the
// cases above use the shared text reader. It looks at the record's fields, so a value stored in
// the wrong field cannot hide behind the written form.
TEST(UploadReplyReaders, KeepTheUri) {
  const auto reply = deserialize_gemini_file_upload_response(
      R"({"file":{"name":"files/abc","uri":"https://files.example/abc","mimeType":"audio/wav"}})");
  // The reply may be read further only after this check, and a failed read shows its message here.
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->file.uri, "https://files.example/abc");
  // The inner record can be read without the enclosing `file` object. Its size stays the text "12"
  // and is not turned into a number.
  EXPECT_EQ(deserialize_gemini_file_info(R"({"name":"n","uri":"u","mimeType":"m","sizeBytes":"12"})")->size_bytes,
            "12");
  // Both `uri` and `mimeType` are absent, and the one declared first is named. Column 12 is the
  // closing brace, the point at which the object is known to be incomplete.
  EXPECT_EQ(deserialize_gemini_file_info(R"({"name":"n"})").error(), "missing field `uri` at line 1 column 12");
}

}  // namespace
}  // namespace vexorant::model
