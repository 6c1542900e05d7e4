// The requests that refine one index range of a long transcript, in the three ways
// chunked refinement can give the model the rest of it:
// - against an explicit context cache that holds the system prompt and all words (the
//   request names the cache and carries only the range instruction; streamed);
// - with implicit caching (every request repeats the system prompt and all words before
//   the range instruction, so that the service's own prefix caching can reuse them; one
//   plain generation request);
// - standalone (the request carries only the range's own words; streamed).
// Each makes up to `max_attempts` attempts, waiting 2 s and then 4 s between them, and
// repeats only a failure whose text the error classifier calls retryable. Indices in the
// answers point into the whole word list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "model/timed_text.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::subtitle_refine {

// One planned range of chunked refinement; both indices inclusive.
struct RefineChunk {
  std::size_t chunk_id = 0;
  std::size_t start_idx = 0;
  std::size_t end_idx = 0;
  bool operator==(const RefineChunk&) const = default;
};

struct RangeRequest {
  std::string_view api_key;
  std::string_view model;
  std::span<const model::WhisperWord> words;  // the whole word list
  const nlohmann::json* generation_config;    // as generation_config_json makes it
  RefineChunk chunk;
  std::uint32_t max_attempts = 3;
  runtime::Sleeper* sleeper;
  std::stop_token stop{};  // ends the request in flight and every later attempt
};

using RangeResult = std::expected<std::vector<model::SubtitleSegment>, std::string>;

// The final failure of each: "Chunk {} failed after {} retries: {}" (the attempt limit,
// also when a failure that is not retryable ended the attempts early), or "Cancelled"
// once the request's stop token is requested.
RangeResult stream_refine_range(const RangeRequest& request, std::string_view cache_name);

// While the circuit breaker is open, its cooldown text at once, without an attempt.
RangeResult implicit_cache_refine_range(const RangeRequest& request, std::string_view system_prompt,
                                        std::string_view data_text);

// The range's words are those from `start_idx` up to `end_idx` or the last word; the
// prompt still names `end_idx`. A range that starts more than one word past the list is
// refused without a request.
RangeResult standalone_refine_range(const RangeRequest& request, std::string_view system_prompt);

}  // namespace vexorant::commands::subtitle_refine
