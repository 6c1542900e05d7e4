// Reading one data-line payload: which text and finish reason a chunk carries, when it
// delivers nothing, how its token counts read, and payloads that are not JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "commands/streaming_gemini/stream_chunk.hpp"
#include "json/document.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

using Kind = GeminiFinishReason::Kind;

std::string candidate(std::string_view parts, std::string_view extra = "") {
  return R"({"candidates":[{"content":{"parts":)" + std::string(parts) + R"(,"role":"model"})" + std::string(extra) +
         "}]";
}

GeminiStreamChunk chunk(std::string text, std::optional<GeminiFinishReason> reason = std::nullopt,
                        std::optional<UsageMetadata> usage = std::nullopt) {
  return {std::move(text), std::move(reason), std::move(usage)};
}

TEST(StreamChunkTest, TextFinishReasonAndUsage) {
  struct Case {
    std::string payload;
    std::optional<GeminiStreamChunk> expected;  // none: nothing to deliver
  };
  const GeminiFinishReason stop{Kind::Stop, {}};
  const Case cases[] = {
      {candidate(R"([{"text":"Hi"}])") + "}", chunk("Hi")},
      // Only the first part counts.
      {candidate(R"([{"text":"a"},{"text":"b"}])") + "}", chunk("a")},
      // Empty text and no reason: nothing; the same with a reason: an empty chunk.
      {candidate(R"([{"text":""}])") + "}", std::nullopt},
      {candidate(R"([{"text":""}])", R"(,"finishReason":"STOP")") + "}", chunk("", stop)},
      // A first part without text, a text that is no string, no parts at all.
      {candidate(R"([{"functionCall":{"name":"f"}},{"text":"x"}])", R"(,"finishReason":"STOP")") + "}",
       chunk("", stop)},
      {candidate(R"([{"text":7}])") + "}", std::nullopt},
      {R"({"candidates":[{"finishReason":"SAFETY","index":0}]})", chunk("", GeminiFinishReason{Kind::Safety, {}})},
      {R"({"candidates":[]})", std::nullopt},
      {R"({"candidates":{"content":{"parts":[{"text":"x"}]}}})", std::nullopt},
      {R"([1,2])", std::nullopt},
      // Token counts alone deliver nothing.
      {R"({"usageMetadata":{"promptTokenCount":3,"totalTokenCount":3}})", std::nullopt},
      // Finish reasons match exactly.
      {candidate(R"([{"text":"t"}])", R"(,"finishReason":"MAX_TOKENS")") + "}",
       chunk("t", GeminiFinishReason{Kind::MaxTokens, {}})},
      {candidate(R"([{"text":"t"}])", R"(,"finishReason":"RECITATION")") + "}",
       chunk("t", GeminiFinishReason{Kind::Recitation, {}})},
      {candidate(R"([{"text":"t"}])", R"(,"finishReason":"OTHER")") + "}",
       chunk("t", GeminiFinishReason{Kind::Other, "OTHER"})},
      {candidate(R"([{"text":"t"}])", R"(,"finishReason":"stop")") + "}",
       chunk("t", GeminiFinishReason{Kind::Other, "stop"})},
      {candidate(R"([{"text":"t"}])", R"(,"finishReason":1)") + "}", chunk("t")},
      // Usage: all four counts, missing and null members, unknown members ignored.
      {candidate(R"([{"text":"t"}])") +
           R"(,"usageMetadata":{"promptTokenCount":12,"candidatesTokenCount":5,"totalTokenCount":17,)"
           R"("cachedContentTokenCount":9223372036854775807,"thoughtsTokenCount":2}})",
       chunk("t", std::nullopt, UsageMetadata{12, 5, 17, 9223372036854775807})},
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":{"promptTokenCount":null,"totalTokenCount":-4}})",
       chunk("t", std::nullopt, UsageMetadata{std::nullopt, std::nullopt, -4, std::nullopt})},
      // Unreadable usage leaves the chunk otherwise whole.
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":{"promptTokenCount":1.5}})", chunk("t")},
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":{"totalTokenCount":9223372036854775808}})", chunk("t")},
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":{"totalTokenCount":"17"}})", chunk("t")},
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":{"totalTokenCount":1,"totalTokenCount":2}})", chunk("t")},
      {candidate(R"([{"text":"t"}])") + R"(,"usageMetadata":null})", chunk("t")},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_gemini_stream_chunk(c.payload);
    ASSERT_TRUE(parsed) << c.payload;
    EXPECT_EQ(*parsed, c.expected) << c.payload;
  }
}

TEST(StreamChunkTest, PayloadThatIsNotJsonIsAParseError) {
  for (const std::string_view payload : {"{", "not json", R"({"candidates":[]} extra)", ""}) {
    const auto parsed = parse_gemini_stream_chunk(payload);
    ASSERT_FALSE(parsed) << payload;
    const auto reader = json::Document::parse(payload);
    ASSERT_FALSE(reader);
    EXPECT_EQ(parsed.error(), GeminiClientError::parse("Invalid JSON: " + reader.error()));
  }
}

}  // namespace
}  // namespace vexorant::commands::streaming_gemini
