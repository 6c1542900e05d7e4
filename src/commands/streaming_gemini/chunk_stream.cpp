// Turning the pieces of a streamed reply body into chunk items.
#include "commands/streaming_gemini/chunk_stream.hpp"

#include <utility>

namespace vexorant::commands::streaming_gemini {

// Reads the body on demand and hands out the decoded chunks one at a time. A piece may complete
// several chunks or none, so they wait in a queue and the body is read again only when that is
// empty. An error, a cancellation or the body's end sets a flag, after which calls return nothing.
std::optional<GeminiStreamItem> GeminiChunkStream::next(std::stop_token stop) {
  for (;;) {
    if (!ready_.empty()) {
      GeminiStreamChunk chunk = std::move(ready_.front());
      ready_.pop_front();
      return chunk;
    }
    if (ended_) return std::nullopt;

    auto piece = body_.next_piece(stop);
    if (!piece) {
      ended_ = true;
      if (piece.error().kind == http::ErrorKind::Cancelled) return std::unexpected(GeminiClientError::cancelled());
      return std::unexpected(GeminiClientError::stream(std::move(piece.error().text)));
    }
    if (!*piece) {
      ended_ = true;  // text after the last line feed is never parsed
      return std::nullopt;
    }
    auto chunks = decoder_.push(**piece);
    if (!chunks) {
      ended_ = true;
      return std::unexpected(GeminiClientError::stream(std::move(chunks.error())));
    }
    for (GeminiStreamChunk& chunk : *chunks) ready_.push_back(std::move(chunk));
  }
}

GeminiChunkStream parse_gemini_sse_stream(StreamedReply body) { return GeminiChunkStream(std::move(body)); }

}  // namespace vexorant::commands::streaming_gemini
