// One chunk of a streamed Gemini reply: the text of the first part of the first
// candidate, the finish reason when the chunk carries one, and the token counts.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "commands/streaming_gemini/client_error.hpp"
#include "json/cursor.hpp"
#include "json/io.hpp"

namespace vexorant::commands::streaming_gemini {

// Why the model stopped. Matching is exact: "stop" in lower case is Other.
struct GeminiFinishReason {
  enum class Kind { Stop, MaxTokens, Safety, Recitation, Other };

  Kind kind = Kind::Stop;
  std::string other;  // the reason as received, for Other only

  // STOP, MAX_TOKENS, SAFETY, RECITATION, or Other with the text unchanged.
  static GeminiFinishReason from_text(std::string_view text);

  bool operator==(const GeminiFinishReason&) const = default;
};

struct UsageMetadata {
  std::optional<std::int64_t> prompt_token_count;
  std::optional<std::int64_t> candidates_token_count;
  std::optional<std::int64_t> total_token_count;
  std::optional<std::int64_t> cached_content_token_count;
  bool operator==(const UsageMetadata&) const = default;
};

// Missing or null members are none; a fraction, a count beyond the signed 64-bit range, a
// non-number or a member given twice makes the whole record unreadable.
constexpr auto json_descriptor(std::type_identity<UsageMetadata>) {
  return json::record<UsageMetadata>(
      "struct UsageMetadata", json::field("promptTokenCount", &UsageMetadata::prompt_token_count),
      json::field("candidatesTokenCount", &UsageMetadata::candidates_token_count),
      json::field("totalTokenCount", &UsageMetadata::total_token_count),
      json::field("cachedContentTokenCount", &UsageMetadata::cached_content_token_count));
}

std::expected<UsageMetadata, std::string> deserialize_usage_metadata(const json::Cursor& value);

struct GeminiStreamChunk {
  std::string text;  // empty when the path to a text part is missing or not a text
  std::optional<GeminiFinishReason> finish_reason;
  std::optional<UsageMetadata> usage_metadata;  // none when absent or unreadable
  bool operator==(const GeminiStreamChunk&) const = default;
};

// The payload of one "data: " line. None when it has neither text nor a finish reason
// (a chunk of token counts alone); a Parse error when it is not JSON.
std::expected<std::optional<GeminiStreamChunk>, GeminiClientError> parse_gemini_stream_chunk(std::string_view payload);

}  // namespace vexorant::commands::streaming_gemini
