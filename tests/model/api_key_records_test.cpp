// The written forms of the API-key reply records, alone and inside the reply envelope.
#include <gtest/gtest.h>

#include <string>

#include "json/api_response.hpp"
#include "model/api_key_records.hpp"
#include "support/case_names.hpp"

namespace vexorant::model {
namespace {

// Pins the exact JSON text of two reply records, bare and wrapped in the success/data/error
// envelope. Each case carries the text the writer gave and the text wanted, and one parameterised
// test compares the two. The comparison is on strings, so member order, explicit nulls and
// escaping all count.
struct Written {
  std::string name;
  std::string text;
  std::string expected;
  TEST_CASE_PRINTS_NAME(Written)
};

class ApiKeyRecordTextTest : public ::testing::TestWithParam<Written> {};

// The writer calls stand in the case list, so they have run before this body starts and only the
// comparison is left.
TEST_P(ApiKeyRecordTextTest, WritesMembersInOrderWithNullForAbsentOnes) {
  EXPECT_EQ(GetParam().text, GetParam().expected);
}

// FullStatus holds a real quote and a real line break, which must come out as backslash escapes.
// RefusedEnvelope shows that a failed reply keeps its data beside the error.
INSTANTIATE_TEST_SUITE_P(
    Records, ApiKeyRecordTextTest,
    ::testing::Values(
        Written{"AcceptedKey", json::write_text(ApiKeyTestResult{true, std::nullopt}), R"({"ok":true,"message":null})"},
        Written{"RefusedKey", json::write_text(ApiKeyTestResult{false, "HTTP_401"}),
                R"({"ok":false,"message":"HTTP_401"})"},
        Written{"NoKey", json::write_text(ApiKeyStatus{}),
                R"({"configured":false,"last_checked":null,"key_prefix":null,"key_suffix":null})"},
        Written{"FullStatus", json::write_text(ApiKeyStatus{true, -1, "gsk_\"ab", "wx\nyz"}),
                R"({"configured":true,"last_checked":-1,"key_prefix":"gsk_\"ab","key_suffix":"wx\nyz"})"},
        Written{
            "StatusEnvelope",
            json::write_api_response(json::ApiResponse<ApiKeyStatus>::ok({true, 1700000000, "abcd", std::nullopt})),
            R"({"success":true,"data":{"configured":true,"last_checked":1700000000,"key_prefix":"abcd","key_suffix":null},"error":null})"},
        Written{
            "RefusedEnvelope",
            json::write_api_response(json::ApiResponse<ApiKeyTestResult>{
                false, ApiKeyTestResult{false, "HTTP_401"},
                json::ApiError{"HTTP_401", "HTTP 401 Unauthorized", std::nullopt}}),
            R"({"success":false,"data":{"ok":false,"message":"HTTP_401"},"error":{"code":"HTTP_401","message":"HTTP 401 Unauthorized","details":null}})"}),
    test_support::CaseName{});

}  // namespace
}  // namespace vexorant::model
