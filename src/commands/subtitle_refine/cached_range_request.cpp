// The range request against an explicit context cache.
#include <fmt/core.h>

#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/send_stream_request.hpp"
#include "commands/subtitle_refine/chunk_attempts.hpp"
#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/range_requests.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {

namespace gemini = streaming_gemini;

// Asks Gemini to refine one index range of a transcript that already lies in a context cache, so
// the body carries the cache name and the range instruction but neither the words nor the system
// prompt. Each attempt builds a client, sends the body and has read_streamed_range_reply turn the
// answer into segments. An error goes back to run_chunk_attempts, which decides whether to try
// again; an answer that ends early is still a success.
RangeResult stream_refine_range(const RangeRequest& request, std::string_view cache_name) {
  const RefineChunk& chunk = request.chunk;
  return run_chunk_attempts(
      chunk.chunk_id, request.max_attempts, "", *request.sleeper, request.stop,
      [&](std::uint32_t attempt) -> RangeResult {
        const gemini::GeminiClient client =
            gemini::new_gemini_client(request.api_key, request.model, *request.generation_config, request.stop);
        const nlohmann::json body = {
            {"cachedContent", cache_name},
            {"contents",
             nlohmann::json::array({gemini::user_text_content(range_instruction(chunk.start_idx, chunk.end_idx))})},
            {"generationConfig", *request.generation_config}};

        auto parsed = read_streamed_range_reply(gemini::send_gemini_stream_request(client, body), request, attempt,
                                                /*warn_as_is=*/true);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        // `last_word_end` is empty when no reply line was accepted, and then nothing is logged
        // here. If a chunk ends at 199 and the last accepted line at 150, this warns and the
        // segments are still returned, with words 151 to 199 in them unrefined.
        if (parsed->last_word_end && *parsed->last_word_end < chunk.end_idx) {
          logger::warn(log_target, "[Sub:Refine] Chunk {} incomplete: expected end={}, got {}", chunk.chunk_id,
                       chunk.end_idx, *parsed->last_word_end);
        }
        return std::move(parsed->segments);
      });
}

}  // namespace vexorant::commands::subtitle_refine
