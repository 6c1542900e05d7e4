// The request as it goes on the wire (body bytes, endpoint addresses), the provider error
// text read from failed replies, and the display texts of the client errors.
#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/streaming_gemini/client_error.hpp"
#include "commands/streaming_gemini/files_upload_error.hpp"
#include "commands/streaming_gemini/gemini_request.hpp"
#include "commands/streaming_gemini/provider_error.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "fakes/scoped_env.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// Checks the outgoing and incoming edges of the Gemini client without sending anything. Request
// bodies are built as JSON, turned into text and compared byte for byte, with this constant as the
// safety block they share. Addresses are built from a base taken from the environment, and
// unsuitable bases or resource names must give an error instead of an address. The remaining tests
// turn failed replies and client errors into the texts that are shown or logged.
constexpr std::string_view kSafety =
    R"("safetySettings":[{"category":"HARM_CATEGORY_HARASSMENT","threshold":"BLOCK_NONE"},)"
    R"({"category":"HARM_CATEGORY_HATE_SPEECH","threshold":"BLOCK_NONE"},)"
    R"({"category":"HARM_CATEGORY_SEXUALLY_EXPLICIT","threshold":"BLOCK_NONE"},)"
    R"({"category":"HARM_CATEGORY_DANGEROUS_CONTENT","threshold":"BLOCK_NONE"}])";

// A missing instruction and an empty one differ: nullopt leaves the member out, while "" writes it
// with an empty text.
TEST(RequestBodyTest, MembersInNameOrderSystemInstructionOnlyWhenGiven) {
  struct Case {
    std::optional<std::string> system_instruction;
    std::string tail;  // what follows the safety settings
  };
  const Case cases[] = {
      {std::nullopt, "}"},
      {"Be brief.", R"(,"systemInstruction":{"parts":[{"text":"Be brief."}]}})"},
      {"", R"(,"systemInstruction":{"parts":[{"text":""}]}})"},  // an empty one is still sent
  };
  const std::string head = R"({"contents":[{"parts":[{"text":"Say \"hi\"\n你好"}],"role":"user"}],)"
                           R"("generationConfig":{"temperature":0.5,"topK":40},)";
  for (const Case& c : cases) {
    // nlohmann::json keeps object members sorted by name, so topK is given first here but
    // temperature comes first in the body.
    const nlohmann::json config = {{"topK", 40}, {"temperature", 0.5}};
    const auto body = gemini_request_body({user_text_content("Say \"hi\"\n你好")}, config, c.system_instruction);
    EXPECT_EQ(gemini_body_text(body), head + std::string(kSafety) + c.tail);
  }
}

TEST(RequestBodyTest, CallerContentsAndConfigGoUnchanged) {
  // A caller's own entries (file data, several turns) and an empty config pass through.
  const std::vector<nlohmann::json> contents = {
      {{"role", "user"}, {"parts", {{{"fileData", {{"mimeType", "audio/flac"}, {"fileUri", "files/a"}}}}}}},
      {{"role", "model"}, {"parts", {{{"text", "ok"}}}}},
  };
  // The empty config must still appear as "generationConfig":{}, and without an instruction the
  // body ends right after the safety settings.
  const auto body = gemini_request_body(contents, nlohmann::json::object(), std::nullopt);
  EXPECT_EQ(gemini_body_text(body),
            R"({"contents":[{"parts":[{"fileData":{"fileUri":"files/a","mimeType":"audio/flac"}}],"role":"user"},)"
            R"({"parts":[{"text":"ok"}],"role":"model"}],"generationConfig":{},)" +
                std::string(kSafety) + "}");
}

TEST(StreamUrlTest, BaseAddressModelPathAndQuery) {
  struct Case {
    std::optional<std::string> base;  // none: the variable is unset
    std::string model;
    std::optional<std::string> url;  // none: refused
  };
  const Case cases[] = {
      {std::nullopt, "gemini-2.5-flash",
       "https://generativelanguage.googleapis.com/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"},
      {"http://127.0.0.1:8123", "gemini-2.5-flash-lite",
       "http://127.0.0.1:8123/v1beta/models/gemini-2.5-flash-lite:streamGenerateContent?alt=sse"},
      // An id cannot leave its path segment or add to the query.
      {"http://127.0.0.1:8123", "../files?key=1#x",
       "http://127.0.0.1:8123/v1beta/models/..%2Ffiles%3Fkey%3D1%23x:streamGenerateContent?alt=sse"},
      {"http://example.com", "gemini-2.5-flash", std::nullopt},  // plain http off this machine
  };
  for (const Case& c : cases) {
    // Each case sets or unsets the variable itself, so neither the caller's environment nor the
    // case before it decides the base.
    fakes::ScopedEnv env;
    if (c.base) {
      env.set("VEXORANT_GEMINI_BASE_URL", *c.base);
    } else {
      env.unset("VEXORANT_GEMINI_BASE_URL");
    }
    const auto url = gemini_stream_url(c.model);
    if (c.url) {
      ASSERT_TRUE(url) << url.error().text;
      EXPECT_EQ(*url, *c.url);
    } else {
      EXPECT_FALSE(url) << *url;
    }
  }
}

// Model ids and resource names are treated differently. A slash in a model id is escaped, so "a/b"
// becomes "a%2Fb" and stays one segment. A resource name keeps its slashes as separators, and is
// refused when a segment is empty or "..", or when it contains a query.
TEST(GeminiAddressTest, MethodsResourcesAndTheUploadUnderTheBase) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so a row can hold a call
    // that runs later.
    std::expected<std::string, http::Error> (*address)();
    std::optional<std::string> path;  // after the base; none: refused
  };
  const Case cases[] = {
      {"Generate", [] { return gemini_model_method_url("gemini-2.5-flash", "generateContent"); },
       "/v1beta/models/gemini-2.5-flash:generateContent"},
      {"CountTokens", [] { return gemini_model_method_url("a/b", "countTokens"); }, "/v1beta/models/a%2Fb:countTokens"},
      {"Resource", [] { return gemini_resource_url("cachedContents/abc-1.x_y~z"); },
       "/v1beta/cachedContents/abc-1.x_y~z"},
      {"Upload", [] { return gemini_upload_url(); }, "/upload/v1beta/files"},
      // A resource name from a reply cannot point the request anywhere else.
      {"EmptyName", [] { return gemini_resource_url(""); }, std::nullopt},
      {"DotDot", [] { return gemini_resource_url("cachedContents/../files"); }, std::nullopt},
      {"EmptySegment", [] { return gemini_resource_url("cachedContents//abc"); }, std::nullopt},
      {"Query", [] { return gemini_resource_url("cachedContents/abc?key=1"); }, std::nullopt},
  };
  fakes::ScopedEnv env;
  // Must come before the loop calls the rows' functions, because the base is read when an address
  // is built.
  env.set("VEXORANT_GEMINI_BASE_URL", "http://127.0.0.1:8123");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = c.address();
    if (c.path) {
      ASSERT_TRUE(url) << url.error().text;
      EXPECT_EQ(*url, "http://127.0.0.1:8123" + *c.path);
    } else {
      ASSERT_FALSE(url) << *url;
      // The same base serves the accepted rows, so a refusal here comes from the name, and the
      // text confirms which check failed.
      EXPECT_EQ(url.error().text, "unexpected Gemini resource name");
    }
  }
}

TEST(ProviderErrorTest, GoogleStatusAndRegionReasonFromTheBody) {
  struct Case {
    std::uint16_t status;
    std::string body;
    std::string text;          // format_gemini_provider_error
    std::string files_status;  // gemini_files_error_status
  };
  // The provider status is taken only from a string at error.status of a top-level object. HTML,
  // an empty body, a numeric status such as 14 or an object wrapped in an array all give UNKNOWN.
  // The http_status comes from the argument, so it is present even when the body cannot be read.
  const Case cases[] = {
      {429,
       R"({"error":{"code":429,"message":"Resource has been exhausted (e.g. check quota).",)"
       R"("status":"RESOURCE_EXHAUSTED"}})",
       "provider_status=RESOURCE_EXHAUSTED http_status=429", "RESOURCE_EXHAUSTED"},
      {400,
       R"({"error":{"code":400,"message":"User location is not supported for the API use.",)"
       R"("status":"FAILED_PRECONDITION"}})",
       "provider_status=FAILED_PRECONDITION http_status=400 reason=GEMINI_REGION_UNSUPPORTED", "FAILED_PRECONDITION"},
      {502, "<html><body>Bad Gateway</body></html>", "provider_status=UNKNOWN http_status=502", "UNKNOWN"},
      {500, "", "provider_status=UNKNOWN http_status=500", "UNKNOWN"},
      {500, R"({"error":"internal"})", "provider_status=UNKNOWN http_status=500", "UNKNOWN"},
      {503, R"({"error":{"code":503,"status":14}})", "provider_status=UNKNOWN http_status=503", "UNKNOWN"},
      {404, R"({"error":{"code":404,"message":"x"}})", "provider_status=UNKNOWN http_status=404", "UNKNOWN"},
      {403, R"([{"error":{"status":"PERMISSION_DENIED"}}])", "provider_status=UNKNOWN http_status=403", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_gemini_provider_error(c.status, c.body), c.text) << c.body;
    EXPECT_EQ(gemini_files_error_status(c.body), c.files_status) << c.body;
  }
}

TEST(ClientErrorTest, DisplayTexts) {
  // Errors made with http() show their text without a prefix, while connection, API, parse and
  // stream errors put their kind in front. Timeout and cancellation take no text and have fixed
  // wording.
  const std::pair<GeminiClientError, std::string> cases[] = {
      {GeminiClientError::http("Gemini service cooldown is active, skipping Gemini request for about 5s."),
       "Gemini service cooldown is active, skipping Gemini request for about 5s."},
      {GeminiClientError::connection("error sending request for url (https://h/p): connection refused"),
       "Connection failed: error sending request for url (https://h/p): connection refused"},
      {GeminiClientError::api(503, "provider_status=UNAVAILABLE http_status=503"),
       "API error (503): provider_status=UNAVAILABLE http_status=503"},
      {GeminiClientError::parse("Invalid JSON: expected value at line 1 column 1"),
       "Parse error: Invalid JSON: expected value at line 1 column 1"},
      {GeminiClientError::stream("connection closed before message completed"),
       "Stream interrupted: connection closed before message completed"},
      {GeminiClientError::timeout(), "Request timeout"},
      {GeminiClientError::cancelled(), "Cancelled"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(fmt_gemini_client_error(error), text);
  EXPECT_TRUE(GeminiClientError::cancelled().is_cancellation());
  // Cancellation is told by the kind of error, not by its wording: a stream error with the text
  // "Cancelled" does not count.
  EXPECT_FALSE(GeminiClientError::stream("Cancelled").is_cancellation());
  EXPECT_FALSE(GeminiClientError::http("Gemini service cooldown is active").is_cancellation());
}

}  // namespace
}  // namespace vexorant::commands::streaming_gemini
