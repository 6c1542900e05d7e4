// The error texts of refused plain Gemini requests and their log line.
#include "commands/subtitle_refine/gemini_error_reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/subtitle_refine/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtitle_refine {
namespace {

using test_support::LogCapture;

// text is the whole message handed back to the caller, while google_status is the value that the
// log line alone repeats on its own.
struct Case {
  const char* name;
  std::uint16_t status;
  std::string body;
  std::string text;
  std::string google_status;
};

// The provider status is taken from error.status only when the body parses, error is an object and
// status is a string. A body that misses one of these still gives a message, with UNKNOWN in that
// place, so an HTML page or a plain word is no failure.
TEST(MapRefineGeminiErrorTest, StatusPhraseGoogleStatusAndRegionReason) {
  // The Region body writes its sentence in mixed case and still gets the reason suffix. Status 599
  // has no standard phrase, so the text shows a placeholder between the brackets.
  const Case cases[] = {
      {"Quota", 429,
       R"({"error": {"code": 429, "message": "Resource has been exhausted (e.g. check quota).", "status": "RESOURCE_EXHAUSTED"}})",
       "Gemini API error (429 Too Many Requests): provider_status=RESOURCE_EXHAUSTED http_status=429",
       "RESOURCE_EXHAUSTED"},
      {"Region", 400,
       R"({"error": {"code": 400, "message": "User Location Is Not Supported for the API use.", "status": "FAILED_PRECONDITION"}})",
       "Gemini API error (400 Bad Request): provider_status=FAILED_PRECONDITION http_status=400 "
       "reason=GEMINI_REGION_UNSUPPORTED",
       "FAILED_PRECONDITION"},
      {"HtmlBody", 503, "<html><body>Service Unavailable</body></html>",
       "Gemini API error (503 Service Unavailable): provider_status=UNKNOWN http_status=503", "UNKNOWN"},
      {"ErrorIsAString", 500, R"({"error": "boom"})",
       "Gemini API error (500 Internal Server Error): provider_status=UNKNOWN http_status=500", "UNKNOWN"},
      {"StatusIsANumber", 500, R"({"error": {"status": 13}})",
       "Gemini API error (500 Internal Server Error): provider_status=UNKNOWN http_status=500", "UNKNOWN"},
      {"UnreadBody", 599, "Unknown error",
       "Gemini API error (599 <unknown status code>): provider_status=UNKNOWN http_status=599", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log capture is shared by the whole process. Without this, each case would also see the
    // lines of the cases before it.
    LogCapture::instance().clear();
    EXPECT_EQ(map_refine_gemini_error("create_cache", "gemini-2.5-flash-lite", c.status, c.body), c.text);
    // Comparing the full list demands exactly one line per call. The operation name goes in last,
    // as status=, and the region reason stays out of the log.
    EXPECT_EQ(
        LogCapture::instance().lines(log_target),
        std::vector<std::string>{
            "WARN [Sub:Refine] Gemini API request failed provider=gemini model=gemini-2.5-flash-lite http_status=" +
            std::to_string(c.status) + " google_status=" + c.google_status + " status=create_cache"});
  }
}

}  // namespace
}  // namespace vexorant::commands::subtitle_refine
