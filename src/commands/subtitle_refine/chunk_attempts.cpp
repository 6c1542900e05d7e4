// The attempt loop and the reply choice of the range requests.
#include "commands/subtitle_refine/chunk_attempts.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>

#include "commands/error_handling/recovery_strategy.hpp"
#include "commands/model_reply/reply_cleanup.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"
#include "utils/text_search.hpp"

namespace vexorant::commands::subtitle_refine {

RangeResult run_chunk_attempts(std::size_t chunk_id, std::uint32_t max_attempts, std::string_view way,
                               runtime::Sleeper& sleeper, std::stop_token stop, const ChunkAttempt& attempt) {
  std::string last_error;
  for (std::uint32_t k = 0; k < max_attempts; ++k) {
    if (k > 0) {
      const std::chrono::seconds wait{std::int64_t{1} << std::min<std::uint32_t>(k, 30)};
      logger::debug(log_target, "[Sub:Refine] Retry {} for chunk {}{}, waiting {}s...", k, chunk_id, way, wait.count());
      sleeper.sleep_for(wait, stop);
    }
    if (stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    RangeResult result = attempt(k + 1);
    if (result) return result;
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

std::string choose_streamed_reply_text(const streaming_gemini::GeminiStreamReply& reply, bool warn_as_is) {
  using Kind = streaming_gemini::GeminiFinishReason::Kind;
  if (reply.finish_reason && reply.finish_reason->kind == Kind::MaxTokens) {
    logger::warn(log_target, "[Sub:Refine] Streaming response hit MAX_TOKENS (length: {}), attempting JSON repair",
                 reply.text.size());
    if (auto salvaged = model_reply::extract_json_array(reply.text)) return std::move(*salvaged);
  }
  if (model_reply::parses_as_json_value(reply.text)) return reply.text;
  if (auto salvaged = model_reply::extract_json_array(reply.text)) return std::move(*salvaged);
  if (warn_as_is) {
    logger::warn(log_target, "[Sub:Refine] Streaming response JSON invalid (length: {}), returning as-is",
                 reply.text.size());
  }
  return reply.text;
}

}  // namespace vexorant::commands::subtitle_refine
