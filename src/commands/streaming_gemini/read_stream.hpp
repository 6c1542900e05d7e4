// Draining a chunk stream into the whole answer, and telling the circuit breaker how the
// stream ended; and a streamed request read to its end, its sending failure and its
// reading failure alike.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/streaming_gemini/chunk_stream.hpp"
#include "commands/streaming_gemini/client_error.hpp"
#include "commands/streaming_gemini/stream_chunk.hpp"

namespace vexorant::commands::streaming_gemini {

struct GeminiStreamReply {
  std::string text;                                 // the chunks' texts joined without a separator
  std::optional<GeminiFinishReason> finish_reason;  // the last one any chunk carried
  bool operator==(const GeminiStreamReply&) const = default;
};

// At the normal end of the stream a success is recorded; the first error item ends the
// read, is recorded as a failure by its display text, and is returned. A stop request
// returns the cancellation error and records nothing.
std::expected<GeminiStreamReply, GeminiClientError> read_gemini_stream(GeminiChunkStream stream,
                                                                       std::stop_token stop = {});

// The failure of the send as it is, else `read_gemini_stream` of the stream it opened.
std::expected<GeminiStreamReply, GeminiClientError> read_gemini_reply(
    std::expected<GeminiChunkStream, GeminiClientError> sent);

}  // namespace vexorant::commands::streaming_gemini
