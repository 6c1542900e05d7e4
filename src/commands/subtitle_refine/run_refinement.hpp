// The one entry into text refinement: recognised words in, proofread subtitle segments
// out, every time taken from the words. A transcript within the model's word budget goes
// in one request; a longer one is refined in cached chunks, model after model of the
// refine chain until one succeeds. Each stage is sent to the page as a stream chunk.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtitle_refine/refine_events.hpp"
#include "commands/subtitle_refine/refine_run_config.hpp"
#include "commands/subtitle_refine/refine_services.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

inline constexpr std::string_view words_required_error =
    "Refinement requires word-level timestamps (verbose.json). SRT-only mode is no longer supported.";

// Blocks until done; run it on a worker thread. Fails at once, sending nothing, without
// words; else with the single request's error text unchanged, "Gemini API key not
// configured", or "All models in refine chain failed. Last error: {}".
std::expected<std::vector<model::SubtitleSegment>, std::string> run_refinement(
    const RefineRunConfig& config, const std::optional<std::vector<model::WhisperWord>>& words,
    const RefineEvents& events = {}, const RefineServices& services = {});

}  // namespace vexorant::commands::subtitle_refine
