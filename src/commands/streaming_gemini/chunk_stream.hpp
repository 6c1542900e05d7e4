// The chunks of a streamed Gemini reply, in the order the server sends them, for one
// reader. Each item is a chunk or an error; after an error item the stream has ended.
// Dropping the stream before its end closes the reply.
#pragma once

#include <deque>
#include <expected>
#include <optional>
#include <stop_token>

#include "commands/streaming_gemini/client_error.hpp"
#include "commands/streaming_gemini/sse_decoder.hpp"
#include "commands/streaming_gemini/stream_chunk.hpp"
#include "commands/streaming_gemini/streamed_reply.hpp"

namespace vexorant::commands::streaming_gemini {

using GeminiStreamItem = std::expected<GeminiStreamChunk, GeminiClientError>;

class GeminiChunkStream {
 public:
  explicit GeminiChunkStream(StreamedReply body) : body_(std::move(body)) {}

  // The next item, waiting for the body as long as it takes; none once the stream has
  // ended. Reading the body fails: one Stream item with the transport error's text. A stop
  // request ends the wait and the reply at once: one cancellation item ("Cancelled").
  std::optional<GeminiStreamItem> next(std::stop_token stop = {});

 private:
  StreamedReply body_;
  GeminiSseDecoder decoder_;
  std::deque<GeminiStreamChunk> ready_;  // chunks of lines already received
  bool ended_ = false;
};

// Wraps the body of a 2xx reply; nothing of it has been read yet.
GeminiChunkStream parse_gemini_sse_stream(StreamedReply body);

}  // namespace vexorant::commands::streaming_gemini
