// What the three range requests share: the attempt loop with its waits and retry
// decision, the warning of a failed request, and the choice of the text to parse from a
// streamed answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/streaming_gemini/read_stream.hpp"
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

// The text to parse from a streamed answer: after MAX_TOKENS the array salvaged from it,
// else the answer when it is one JSON value, else a salvaged array, else the answer as it
// is (with a warning when `warn_as_is`).
std::string choose_streamed_reply_text(const streaming_gemini::GeminiStreamReply& reply, bool warn_as_is);

}  // namespace vexorant::commands::subtitle_refine
