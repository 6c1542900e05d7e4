// The range request that carries only the range's own words.
#include <fmt/core.h>

#include <algorithm>

#include "commands/streaming_gemini/gemini_client.hpp"
#include "commands/streaming_gemini/request_body.hpp"
#include "commands/streaming_gemini/stream_generate_content.hpp"
#include "commands/subtitle_refine/chunk_attempts.hpp"
#include "commands/subtitle_refine/chunk_prompts.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/range_requests.hpp"
#include "logger/log.hpp"

namespace vexorant::commands::subtitle_refine {

namespace gemini = streaming_gemini;

RangeResult standalone_refine_range(const RangeRequest& request, std::string_view system_prompt) {
  const RefineChunk& chunk = request.chunk;
  const std::size_t count = request.words.size();
  // A range may end past the list (it is cut to the last word) or start right after it
  // (no word is sent); one that starts further out was never planned.
  if (count == 0 || chunk.start_idx > std::min(chunk.end_idx, count - 1) + 1) {
    return std::unexpected(fmt::format("Chunk {} range {} to {} lies outside the {} words", chunk.chunk_id,
                                       chunk.start_idx, chunk.end_idx, count));
  }
  const std::size_t last = std::min(chunk.end_idx, count - 1);
  const std::string prompt =
      standalone_chunk_prompt(chunk.chunk_id, chunk.start_idx, chunk.end_idx,
                              request.words.subspan(chunk.start_idx, last + 1 - chunk.start_idx));

  return run_chunk_attempts(
      chunk.chunk_id, request.max_attempts, " (standalone)", *request.sleeper, request.stop,
      [&](std::uint32_t attempt) -> RangeResult {
        const gemini::GeminiClient client =
            gemini::new_gemini_client(request.api_key, request.model, *request.generation_config, request.stop);
        auto parsed = read_streamed_range_reply(
            gemini::stream_generate_content(client, {gemini::user_text_content(prompt)}, std::string(system_prompt)),
            request, attempt, /*warn_as_is=*/false);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        logger::info(log_target, "Chunk {} (standalone) completed: {} segments", chunk.chunk_id,
                     parsed->segments.size());
        return std::move(parsed->segments);
      });
}

}  // namespace vexorant::commands::subtitle_refine
