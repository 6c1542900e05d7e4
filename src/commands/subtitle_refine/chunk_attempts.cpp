// The attempt loop of the range requests and the reading of a streamed range answer.
#include "commands/subtitle_refine/chunk_attempts.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/streaming_gemini/read_stream.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_refine {

// Runs a range request up to a set number of times and turns a streamed answer into segments,
// logging each failure on the way. Errors travel as plain text: read_streamed_range_reply returns
// the client's or the parser's message, and the loop decides from that text whether another
// attempt is worthwhile. Nothing is kept between attempts but the last error, which ends up in the
// final message.
RangeResult run_chunk_attempts(std::size_t chunk_id, std::uint32_t max_attempts, std::string_view way,
                               runtime::Sleeper& sleeper, std::stop_token stop, const ChunkAttempt& attempt) {
  std::string last_error;
  for (std::uint32_t k = 0; k < max_attempts; ++k) {
    if (k > 0) {
      // Attempt k = 1 waits 2 s and k = 2 waits 4 s. The exponent stops at 30, so a large attempt
      // limit cannot shift past the width of the number.
      const std::chrono::seconds wait{std::int64_t{1} << std::min<std::uint32_t>(k, 30)};
      logger::debug(log_target, "[Sub:Refine] Retry {} for chunk {}{}, waiting {}s...", k, chunk_id, way, wait.count());
      sleeper.sleep_for(wait, stop);
    }
    // Asked after the wait, because a stop merely shortens the sleep; it also keeps a run that is
    // already stopped from making its first attempt.
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    RangeResult result = attempt(k + 1);
    if (result) return result;
    // A stop during the attempt tends to surface as some request error, so it is reported as a
    // cancellation before that error is judged. A result that did arrive has already been
    // returned.
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    last_error = std::move(result.error());
    if (!error_handling::is_retryable_error(last_error)) break;
  }
  return std::unexpected(fmt::format("Chunk {} failed after {} retries: {}", chunk_id, max_attempts, last_error));
}

bool mentions_rate_limit(std::string_view text) { return utils::contains_any(text, {"429", "RESOURCE_EXHAUSTED"}); }

void log_chunk_request_failure(std::size_t chunk_id, std::uint32_t attempt_number, bool rate_limited,
                               std::string_view error) {
  if (rate_limited) {
    logger::warn(log_target, "Rate limited on chunk {} (attempt {}), will retry...", chunk_id, attempt_number);
  } else {
    logger::warn(log_target, "Chunk {} API error (attempt {}): {}", chunk_id, attempt_number, error);
  }
}

std::expected<ChunkReplySegments, std::string> read_streamed_range_reply(
    std::expected<streaming_gemini::GeminiChunkStream, streaming_gemini::GeminiClientError> sent,
    const RangeRequest& request, std::uint32_t attempt_number, bool warn_as_is) {
  const RefineChunk& chunk = request.chunk;
  auto reply = streaming_gemini::read_gemini_reply(std::move(sent));
  if (!reply) {
    // This text does double duty: it picks the wording of the warning, and the attempt loop reads
    // it to decide on a retry.
    std::string error = streaming_gemini::fmt_gemini_client_error(reply.error());
    log_chunk_request_failure(chunk.chunk_id, attempt_number, mentions_rate_limit(error), error);
    return std::unexpected(std::move(error));
  }
  // The range counts in positions of the whole transcript, so `request.words` has to be the full
  // list and not the chunk's slice.
  auto parsed = parse_refine_chunk_response(choose_streamed_reply_text(*reply, warn_as_is), request.words,
                                            WordRange{chunk.start_idx, chunk.end_idx});
  if (!parsed) {
    logger::warn(log_target, "Chunk {} parse error (attempt {}): {}", chunk.chunk_id, attempt_number, parsed.error());
  }
  return parsed;
}

}  // namespace vexorant::commands::subtitle_refine
