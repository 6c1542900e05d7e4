// The choice between one request and chunked refinement, and the model walk of the
// chunked road.
#include "commands/subtitle_refine/run_refinement.hpp"

#include <fmt/core.h>

#include "commands/subtitle_refine/chunked_refine.hpp"
#include "commands/subtitle_refine/gemini_key.hpp"
#include "commands/subtitle_refine/log_target.hpp"
#include "commands/subtitle_refine/refine_prompt.hpp"
#include "commands/subtitle_refine/single_request.hpp"
#include "logger/log.hpp"
#include "model/model_chains.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::subtitle_refine {

// Picks the road by word count. A single request has its outcome reported here as refine_complete
// or refine_error; on the chunked road this function itself sends only refine_chunking after the
// start event and hands the event handle to refine_with_context_cache.
std::expected<std::vector<model::SubtitleSegment>, std::string> run_refinement(
    const RefineRunConfig& config, const std::optional<std::vector<model::WhisperWord>>& words,
    const RefineEvents& events, const RefineServices& services) {
  // Refused before the first event, so a run without words sends no refine_start.
  if (!words || words->empty()) return std::unexpected(std::string(words_required_error));
  const std::size_t count = words->size();
  events.emit("refine_start", fmt::format("Starting refinement for {} words", count),
              nlohmann::json{{"total_words", count}});

  const std::size_t budget = refine_word_budget(config.model);
  // The budget is inclusive: at 3000, a list of 3000 words goes in one request and 3001 words are
  // chunked.
  if (count <= budget) {
    events.emit("refine_single_chunk", "Small input detected, processing in a single request",
                nlohmann::json{{"total_words", count}, {"max_per_chunk", budget}});
    auto segments = refine_single_request(*words, config, services);
    if (segments) {
      events.emit("refine_complete",
                  fmt::format("Refinement completed: {} subtitle segments generated", segments->size()),
                  nlohmann::json{{"segment_count", segments->size()}});
    } else {
      events.emit("refine_error", fmt::format("Refinement failed: {}", segments.error()));
    }
    return segments;
  }

  // Division rounded up: 3001 words at a budget of 3000 give (3001 + 2999) / 3000 = 2. The figure
  // is used only for the event and is not passed on to the refinement.
  const std::size_t announced = (count + budget - 1) / budget;
  events.emit("refine_chunking", fmt::format("Chunking required: {} chunks", announced),
              nlohmann::json{{"total_words", count}, {"num_chunks", announced}, {"model", config.model}});
  logger::info(log_target, "[Sub:Refine] Chunking subtitle content");

  // One key is fetched before the walk and serves every model in it; without a key no model is
  // tried.
  auto key = get_gemini_api_key(services.keys);
  if (!key) return std::unexpected(std::move(key.error()));

  const model::ModelChain chain = model::refine_models();
  std::optional<std::string> last_error;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const model::GeminiModelConfig& entry = chain[i];
    logger::info(log_target, "[Sub:Refine] Cache streaming: Trying refine model ({}/{})", i + 1, chain.size());
    auto segments = refine_with_context_cache(*words, *key, events, config, entry, services);
    if (segments) {
      logger::info(log_target, "[Sub:Refine] Cache streaming: Refine model succeeded");
      return segments;
    }
    // Tested only after a failure, so segments already produced are still returned. Without this
    // test a cancelled run would go on to the next model and could end with the chain's failure
    // text.
    if (services.stop.stop_requested()) return std::unexpected(std::string(utils::cancelled_error));
    logger::warn(log_target, "[Sub:Refine] Cache streaming: Model {} failed: {}. Trying fallback...",
                 entry.display_name, segments.error());
    // Moved only after the warning above has read it; each failure replaces the one before.
    last_error = std::move(segments.error());
  }
  // "Unknown error" stands in only when the chain is empty and no model ran.
  return std::unexpected(
      fmt::format("All models in refine chain failed. Last error: {}", last_error.value_or("Unknown error")));
}

}  // namespace vexorant::commands::subtitle_refine
