// A streamed request read to its end: the sending failure, or what reading the stream
// gave.
#pragma once

#include <expected>
#include <utility>

#include "commands/streaming_gemini/chunk_stream.hpp"
#include "commands/streaming_gemini/read_stream.hpp"

namespace vexorant::commands::subtitle_refine {

inline std::expected<streaming_gemini::GeminiStreamReply, streaming_gemini::GeminiClientError> read_whole_reply(
    std::expected<streaming_gemini::GeminiChunkStream, streaming_gemini::GeminiClientError> sent) {
  if (!sent) return std::unexpected(std::move(sent.error()));
  return streaming_gemini::read_gemini_stream(std::move(*sent));
}

}  // namespace vexorant::commands::subtitle_refine
