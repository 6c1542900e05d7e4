// Refinement of a transcript small enough for one request: the refine chain's models in
// turn, up to three attempts each, the first usable answer turned into timed segments.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <vector>

#include "commands/subtitle_refine/refine_run_config.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

inline constexpr std::uint32_t single_request_attempts = 3;

// Waits of 1 s and 2 s before a model's second and third attempt. A reply that is not a
// JSON array of word-indexed lines moves on to the next model at once; an empty array or
// one without usable indices is tried again. Errors: "Gemini API key not configured",
// "All {n} models in refine chain failed:\n{one line per model}".
std::expected<std::vector<model::SubtitleSegment>, std::string> refine_single_request(
    std::span<const model::WhisperWord> words, const RefineRunConfig& config, const RefineServices& services = {});

}  // namespace vexorant::commands::subtitle_refine
