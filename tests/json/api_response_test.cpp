// The reply envelope: all three members always written, in order, for every kind of data.
#include <gtest/gtest.h>

#include "json/api_response.hpp"
#include "json/fixtures.hpp"
#include "json/reply_data.hpp"

namespace vexorant::json {
namespace {

// Builds envelopes with ok or failure, writes them with write_api_response and compares the whole
// text, so member order, spacing and explicit nulls are all fixed. The type argument decides how
// data is written: records follow their descriptor, while free JSON values sort their names.
TEST(ApiResponse, SuccessWithoutData) {
  EXPECT_EQ(write_api_response(ApiResponse<>::ok()), R"({"success":true,"data":null,"error":null})");
}

TEST(ApiResponse, FailureCarriesCodeMessageAndNullDetails) {
  // The data type is Job, yet a failure writes null for it, not an empty record.
  EXPECT_EQ(write_api_response(ApiResponse<test::Job>::failure("DB_ERROR", "no such table")),
            R"({"success":false,"data":null,"error":{"code":"DB_ERROR","message":"no such table","details":null}})");
  auto with_details = ApiResponse<>::failure("E", "m");
  // Details are a free JSON value: nlohmann::json keeps object names sorted, so b and a go in but
  // "a" is written first.
  with_details.error->details = nlohmann::json{{"b", 1}, {"a", 2}};
  EXPECT_EQ(write_api_response(with_details),
            R"({"success":false,"data":null,"error":{"code":"E","message":"m","details":{"a":2,"b":1}}})");
}

// The input holds a real newline, while the raw literal expects a backslash and an n, so the reply
// stays on one line.
TEST(ApiResponse, MessageIsEscapedOnOneLine) {
  const std::string text = write_api_response(ApiResponse<>::failure("FILE_NOT_FOUND", "File \"a\"\nmissing"));
  EXPECT_EQ(
      text,
      R"({"success":false,"data":null,"error":{"code":"FILE_NOT_FOUND","message":"File \"a\"\nmissing","details":null}})");
}

TEST(ApiResponse, TextData) {
  EXPECT_EQ(write_api_response(ApiResponse<std::string>::ok("Scheduler started")),
            R"({"success":true,"data":"Scheduler started","error":null})");
}

TEST(ApiResponse, ListDataIsAnArrayEvenWhenEmpty) {
  // The braces make an empty vector, which is present data and so gives [] instead of null.
  EXPECT_EQ(write_api_response(ApiResponse<std::vector<test::Job>>::ok({})),
            R"({"success":true,"data":[],"error":null})");
  // Facts is present with no members set, so it is written as {}; an absent one would be null.
  const std::vector<test::Job> jobs{{"a", test::Stage::done, test::Facts{}, 1, 2}};
  EXPECT_EQ(
      write_api_response(ApiResponse<std::vector<test::Job>>::ok(jobs)),
      R"({"success":true,"data":[{"id":"a","stage":"done","facts":{},"created_at":1,"completed_at":2}],"error":null})");
}

TEST(ApiResponse, RecordDataInDeclarationOrder) {
  const GenerateTranscriptResponse reply{"/out/a.transcript.md", {"# Title\n"}};
  EXPECT_EQ(
      write_api_response(ApiResponse<GenerateTranscriptResponse>::ok(reply)),
      R"({"success":true,"data":{"markdown_path":"/out/a.transcript.md","transcript":{"content":"# Title\n"}},"error":null})");
}

TEST(ApiResponse, ValueDataInNameOrder) {
  // The arguments go in as version, platform, architecture but come out sorted, unlike the members
  // of a record.
  const auto data = system_info_value({"0.1.0", "linux", "x86_64"});
  EXPECT_EQ(write_api_response(ApiResponse<nlohmann::json>::ok(data)),
            R"({"success":true,"data":{"arch":"x86_64","platform":"linux","version":"0.1.0"},"error":null})");
}

}  // namespace
}  // namespace vexorant::json
