// The four Gemini model chains (translation, pre-analysis, refinement, transcript): each
// an ordered list of models with the generation settings that every request to that model
// sends as "generationConfig". Callers try the entries in order. The chains are built on
// first use, once even when several threads ask at the same time, and never change.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexorant::model {

enum class ThinkingLevel { low, medium, high };

// Sent as {"thinkingBudget": n}.
struct ThinkingBudget {
  std::int32_t tokens = 0;
  bool operator==(const ThinkingBudget&) const = default;
};
// No "thinkingConfig" at all (std::monostate), a budget, or a level.
using ThinkingConfig = std::variant<std::monostate, ThinkingBudget, ThinkingLevel>;

struct GeminiModelConfig {
  std::string id;            // the model id of the request path ("gemini-2.5-flash")
  std::string display_name;  // named in failure lines ("Gemini 2.5 Flash")
  ThinkingConfig thinking;
  float temperature = 0.0F;
  float top_p = 0.0F;
  std::int32_t top_k = 0;
  std::int32_t max_output_tokens = 0;
  std::int32_t context_limit = 0;  // context size in tokens
  bool operator==(const GeminiModelConfig&) const = default;
};

using ModelChain = std::span<const GeminiModelConfig>;

ModelChain translation_models();
ModelChain pre_analysis_models();
ModelChain refine_models();  // its first id is also the options' default Gemini model
ModelChain transcript_models();

// The "generationConfig" object of one entry: temperature and topP widened from 32-bit
// floats (0.95 becomes 0.949999988079071), topK, maxOutputTokens and the thinking setting.
// As a JSON value its members stand in name order when written.
nlohmann::json generation_config_json(const GeminiModelConfig& model);
// The same with "responseMimeType" added.
nlohmann::json generation_config_json_with_mime(const GeminiModelConfig& model, const std::string& mime_type);
// Adds "thinkingConfig" for a budget or a level; nothing for none.
void add_thinking_config(const ThinkingConfig& thinking, nlohmann::json& config);

// "  - {display name}: {error}" for each (display name, error text) pair, in order.
std::vector<std::string> model_failure_lines(std::span<const std::pair<std::string, std::string>> failures);

}  // namespace vexorant::model
