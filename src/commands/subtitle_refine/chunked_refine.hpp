// Refinement of a transcript too long for one request, with one model of the refine
// chain: the words are asked for in ranges of 1500, several at once, while the model has
// the whole transcript as context, held in an explicit Gemini context cache, repeated in
// every request (implicit caching, when the cache is refused for size or quota), or left
// out (standalone, when the transcript counts more tokens than the model takes).
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtitle_refine/range_requests.hpp"
#include "commands/subtitle_refine/refine_events.hpp"
#include "commands/subtitle_refine/refine_run_config.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "model/model_chains.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

inline constexpr std::size_t refine_chunk_size = 1500;
inline constexpr std::size_t max_refine_concurrency = 5;

// The config's concurrency taken as 1..5.
std::size_t clamp_refine_concurrency(std::size_t concurrency);

// The ranges of 1500 words (the last one shorter) that cover `word_count` words.
std::vector<RefineChunk> plan_refine_chunks(std::size_t word_count);

// The chunks' segments joined in chunk order, sorted by start (stable), without a segment
// that repeats the text of the one kept before it less than 0.1 s after its start; a chunk
// that failed while others succeeded gives its words as unrefined lines. Fails with "All
// chunks failed: [...]" when no chunk succeeded. Sends the stages of the
// run from "token_count" to "refine_complete" or "refine_failed", and the chunks' own.
std::expected<std::vector<model::SubtitleSegment>, std::string> refine_with_context_cache(
    std::span<const model::WhisperWord> words, std::string_view api_key, const RefineEvents& events,
    const RefineRunConfig& config, const model::GeminiModelConfig& entry, const RefineServices& services = {});

// The texts in brackets, each quoted with quotes, backslashes and control characters
// escaped, separated by ", ".
std::string quoted_list(const std::vector<std::string>& texts);

}  // namespace vexorant::commands::subtitle_refine
