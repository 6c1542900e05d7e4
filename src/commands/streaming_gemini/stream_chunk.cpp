// Parsing one chunk of a streamed Gemini reply.
#include "commands/streaming_gemini/stream_chunk.hpp"

#include <fmt/core.h>

#include "json/document.hpp"
#include "json/member_lookup.hpp"

namespace vexorant::commands::streaming_gemini {
namespace {

// The member lookup along a walk where an earlier step may have found nothing.
std::optional<json::Cursor> member(const std::optional<json::Cursor>& object, std::string_view name) {
  // Passing an empty step on lets lookups be chained, with a single test at the end of the walk.
  if (!object) return std::nullopt;
  return json::member(*object, name);
}

std::optional<json::Cursor> first_element(const std::optional<json::Cursor>& array) {
  // The kind is tested before the children are touched, so an object or a text in place of the
  // list counts as nothing found, as does an empty list.
  if (!array || array->kind() != json::Kind::array || array->children().empty()) return std::nullopt;
  return *array->children().begin();
}

std::optional<std::string_view> text_of(const std::optional<json::Cursor>& value) {
  if (!value || value->kind() != json::Kind::string) return std::nullopt;
  return value->string();
}

}  // namespace

GeminiFinishReason GeminiFinishReason::from_text(std::string_view text) {
  if (text == "STOP") return {Kind::Stop, {}};
  if (text == "MAX_TOKENS") return {Kind::MaxTokens, {}};
  if (text == "SAFETY") return {Kind::Safety, {}};
  if (text == "RECITATION") return {Kind::Recitation, {}};
  return {Kind::Other, std::string(text)};
}

std::expected<UsageMetadata, std::string> deserialize_usage_metadata(const json::Cursor& value) {
  UsageMetadata usage;
  // The reader reports its error against the document, which is needed to turn it into text.
  if (json::Status read = json::codec_for<UsageMetadata>::read(value, usage); !read) {
    return std::unexpected(json::error_text(read.error(), value.document()));
  }
  return usage;
}

std::expected<std::optional<GeminiStreamChunk>, GeminiClientError> parse_gemini_stream_chunk(std::string_view payload) {
  const auto document = json::Document::parse_borrowed(payload);
  if (!document) return std::unexpected(GeminiClientError::parse(fmt::format("Invalid JSON: {}", document.error())));

  // Wrapped in an optional so that the root can start the same chain of lookups as the later
  // steps.
  const std::optional<json::Cursor> root = json::Cursor(*document, document->root());
  const std::optional<json::Cursor> candidate = first_element(member(root, "candidates"));
  // With {"candidates":[{"content":{"parts":[{"text":"Hi"}]},"finishReason":"STOP"}]} this walk
  // ends at {"text":"Hi"}, and the chunk gets the text "Hi" and the reason Stop. Further
  // candidates and further parts are not looked at.
  const std::optional<json::Cursor> part = first_element(member(member(candidate, "content"), "parts"));

  GeminiStreamChunk chunk;
  // Copied into a string of its own, since the document the view comes from ends with this
  // function.
  if (const auto text = text_of(member(part, "text"))) chunk.text = std::string(*text);
  if (const auto reason = text_of(member(candidate, "finishReason"))) {
    chunk.finish_reason = GeminiFinishReason::from_text(*reason);
  }
  // An empty text with a finish reason is kept, so a closing chunk that only says why the model
  // stopped still reaches the reader.
  if (chunk.text.empty() && !chunk.finish_reason) return std::optional<GeminiStreamChunk>{};

  if (const auto usage = member(root, "usageMetadata")) {
    // Token counts are extra: when they cannot be read, the error is dropped and the text and
    // reason still go out.
    if (auto read = deserialize_usage_metadata(*usage)) chunk.usage_metadata = std::move(*read);
  }
  return chunk;
}

}  // namespace vexorant::commands::streaming_gemini
