// Joining the chunks of a streamed reply.
#include "commands/streaming_gemini/read_stream.hpp"

#include <utility>

#include "commands/gemini_circuit_breaker/circuit_breaker.hpp"

namespace vexorant::commands::streaming_gemini {

// Pulls chunks until the stream gives no further item, gathering them into one reply, and reports
// the outcome to the circuit breaker once. An error drops the text gathered so far.
std::expected<GeminiStreamReply, GeminiClientError> read_gemini_stream(GeminiChunkStream stream, std::stop_token stop) {
  GeminiStreamReply reply;
  while (auto item = stream.next(stop)) {
    if (!*item) {
      if (!item->error().is_cancellation()) {
        gemini_circuit_breaker::record_gemini_failure(fmt_gemini_client_error(item->error()));
      }
      return std::unexpected(std::move(item->error()));
    }
    reply.text += (*item)->text;
    // A later chunk without a reason leaves the earlier one standing.
    if ((*item)->finish_reason) reply.finish_reason = std::move((*item)->finish_reason);
  }
  gemini_circuit_breaker::record_gemini_success();
  return reply;
}

std::expected<GeminiStreamReply, GeminiClientError> read_gemini_reply(
    std::expected<GeminiChunkStream, GeminiClientError> sent) {
  // `send_gemini_stream_request` has already told the breaker of its failures; recording here
  // would count them twice.
  if (!sent) return std::unexpected(std::move(sent.error()));
  return read_gemini_stream(std::move(*sent));
}

}  // namespace vexorant::commands::streaming_gemini
