// What the three range requests share: the attempt loop with its waits and retry
// decision, the warning of a failed request, and the reading of a streamed answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/streaming_gemini/chunk_stream.hpp"
#include "commands/streaming_gemini/client_error.hpp"
#include "commands/subtitle_refine/chunk_reply.hpp"
#include "commands/subtitle_refine/range_requests.hpp"

namespace vexorant::commands::subtitle_refine {

// One attempt, given its number from 1; a failure returns the text that becomes the
// last error (the attempt has logged it).
using ChunkAttempt = std::function<RangeResult(std::uint32_t attempt_number)>;

// Attempt k (from 0) waits 2^k seconds first when k > 0, logged at debug level as
// "[Sub:Refine] Retry {k} for chunk {}{way}, waiting {}s..." (`way` is "", " (implicit
// cache)" or " (standalone)"). After the loop: "Chunk {} failed after {} retries: {}".
// A stop request cuts the wait short and ends the loop with "Cancelled", before any
// further attempt.
RangeResult run_chunk_attempts(std::size_t chunk_id, std::uint32_t max_attempts, std::string_view way,
                               runtime::Sleeper& sleeper, std::stop_token stop, const ChunkAttempt& attempt);

// "Rate limited on chunk {} (attempt {}), will retry..." when `rate_limited`, else
// "Chunk {} API error (attempt {}): {}", at warn level.
void log_chunk_request_failure(std::size_t chunk_id, std::uint32_t attempt_number, bool rate_limited,
                               std::string_view error);

// Whether a text names "429" or "RESOURCE_EXHAUSTED".
bool mentions_rate_limit(std::string_view text);

// A streamed range answer read to its end, its text chosen (`choose_streamed_reply_text`)
// and parsed over the request's range. A failure to send or read is logged as the
// request failure of attempt `attempt_number` and returns the client error's display
// text; a reply that does not parse is logged as "Chunk {} parse error (attempt {}): {}"
// and returns the parser's text.
std::expected<ChunkReplySegments, std::string> read_streamed_range_reply(
    std::expected<streaming_gemini::GeminiChunkStream, streaming_gemini::GeminiClientError> sent,
    const RangeRequest& request, std::uint32_t attempt_number, bool warn_as_is);

}  // namespace vexorant::commands::subtitle_refine
