#include "commands/error_handling/error_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace vexorant::commands::error_handling {
namespace {

TEST(ExtractHttpStatus, PatternsInOrderThenBareCodes) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> status;
  };
  const Case cases[] = {
      {"http 503 service unavailable", 503},
      {"status: 401 unauthorized", 401},
      {"status:\t \u3000404", 404},  // any colon or white space, ideographic space included
      {"request failed (413)", 413},
      {"error: 422 unprocessable", 422},
      {"status: 5034", 503},                  // three digits, no boundary needed after them
      {"something (600) odd", std::nullopt},  // out of range and no bare code
      {"status 600 then (404)", 404},         // the first pattern passes on when out of range
      {"(007) and status 200", 200},
      {"status 099", std::nullopt},
      {"status 200", 200},
      // The first match of a pattern is the only one it gets: Arabic-Indic digits are
      // digits to the pattern but not a number, so "status" passes on to "http".
      {"status \xD9\xA5\xD9\xA0\xD9\xA3 status 401 http 502", 502},
      {"status \xD9\xA5\xD9\xA0\xD9\xA3 status 401", 401 /* bare code */},
      {"order id 15030 failed", 503},  // bare codes are found inside longer numbers
      {"code 4290 and 500", 429},      // bare codes in their fixed order
      {"status", std::nullopt},
      {"status: ", std::nullopt},
      {"", std::nullopt},
      {"http/1.1 200", std::nullopt},  // "http" then "/" is no separator
      // Ports and path numbers of links are no status.
      {"error sending request for url (http://127.0.0.1:45031/v1/audio): connection refused", std::nullopt},
      {"error sending request for url (https://proxy.example:4010/v500) status: 401", 401},
      {"failed for https://api.example/items/503\nand then (429)", 429},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_http_status(c.text), c.status) << c.text;
  }
}

TEST(ErrorTextTests, QuotaRegionAndUnavailableWords) {
  EXPECT_TRUE(is_quota_error("you exceeded your current quota"));
  EXPECT_TRUE(is_quota_error("insufficient_quota"));
  EXPECT_TRUE(is_quota_error("check your billing details"));
  EXPECT_TRUE(is_quota_error("429 daily limit"));
  EXPECT_TRUE(is_quota_error("monthly cap, status 429"));
  EXPECT_FALSE(is_quota_error("429 rate limit"));
  EXPECT_FALSE(is_quota_error("daily limit"));

  EXPECT_TRUE(is_region_error("user location is not supported for the api use."));
  EXPECT_TRUE(is_region_error("x reason=gemini_region_unsupported"));
  EXPECT_FALSE(is_region_error("location not supported"));

  EXPECT_TRUE(is_service_unavailable("503 service unavailable"));
  EXPECT_TRUE(is_service_unavailable("the model is temporarily unavailable"));
  EXPECT_FALSE(is_service_unavailable("unavailable"));
}

TEST(ErrorTextTests, RegionRefusalInAGeminiErrorBody) {
  struct Case {
    std::string body;
    bool region;
  };
  const Case cases[] = {
      {R"({"error":{"code":400,"message":"User location is not supported for the API use.","status":"FAILED_PRECONDITION"}})",
       true},
      {R"({"error":{"message":"USER LOCATION IS NOT SUPPORTED FOR THE API USE"}})", true},
      {R"({"error":{"message":"API key not valid"}})", false},
      {R"({"error":"User location is not supported for the API use."})", false},  // a plain string
      {R"({"message":"User location is not supported for the API use."})", false},
      {R"({"error":{"details":"User location is not supported for the API use."}})", false},
      {R"({"error":{"message":42}})", false},
      {R"(["error"])", false},
      {"User location is not supported for the API use.", false},  // not JSON
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_region_error_in_body(c.body).has_value(), c.region) << c.body;
    const std::string annotated = annotate_region_reason("Gemini request failed: 400", c.body);
    EXPECT_EQ(annotated,
              c.region ? "Gemini request failed: 400 reason=GEMINI_REGION_UNSUPPORTED" : "Gemini request failed: 400")
        << c.body;
  }
  EXPECT_EQ(detect_region_error_in_body(cases[0].body), "GEMINI_REGION_UNSUPPORTED");
}

TEST(ErrorTextTests, TruncateMessageCutsOnACharacterBoundary) {
  EXPECT_EQ(truncate_message(""), "");
  EXPECT_EQ(truncate_message(std::string(100, 'a')), std::string(100, 'a'));
  EXPECT_EQ(truncate_message(std::string(150, 'b')), std::string(100, 'b') + "...");
  // Byte 100 falls inside a two-byte character: the cut moves back to its start.
  const std::string text = std::string(99, 'c') + "\xC3\xA9" + "tail";
  EXPECT_EQ(truncate_message(text), std::string(99, 'c') + "...");
}

TEST(ErrorTextTests, FormatTimeRange) {
  struct Case {
    double start;
    double end;
    std::string text;
  };
  const Case cases[] = {
      {65.9, 130.2, "1:05-2:10"},
      {-3.0, 5.0, "0:00-0:05"},
      {0.0, 3725.0, "0:00-62:05"},  // minutes are not wrapped into hours
      {std::nan(""), 59.999, "0:00-0:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_time_range(c.start, c.end), c.text) << c.start << " " << c.end;
  }
}

}  // namespace
}  // namespace vexorant::commands::error_handling
