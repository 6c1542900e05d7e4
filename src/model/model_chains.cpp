// The entries of the four Gemini model chains and the generationConfig object they send.
#include "model/model_chains.hpp"

#include <fmt/format.h>

namespace vexorant::model {
namespace {

// Settings shared by every entry of every chain.
GeminiModelConfig entry(std::string id, std::string display_name, float temperature, ThinkingConfig thinking) {
  // Designated initializers must follow the member order of GeminiModelConfig, which is why
  // thinking stands before temperature here although the parameters come the other way round.
  return GeminiModelConfig{
      .id = std::move(id),
      .display_name = std::move(display_name),
      .thinking = thinking,
      .temperature = temperature,
      .top_p = 0.95F,
      .top_k = 40,
      .max_output_tokens = 65536,
      .context_limit = 1000000,
  };
}

// A budget of zero is still a budget: the request carries {"thinkingBudget": 0}, whereas an empty
// ThinkingConfig would leave the member out.
GeminiModelConfig flash_lite(float temperature) {
  return entry("gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", temperature, ThinkingBudget{0});
}
GeminiModelConfig flash(float temperature) {
  return entry("gemini-2.5-flash", "Gemini 2.5 Flash", temperature, ThinkingBudget{0});
}

}  // namespace

// Function-local statics: built by the first caller, the others wait for it.
ModelChain translation_models() {
  // The returned span only points into this vector, so the vector must be static; a plain local
  // would leave the caller with a dangling view.
  static const std::vector<GeminiModelConfig> chain{flash_lite(0.1F), flash(0.1F)};
  return chain;
}

ModelChain pre_analysis_models() {
  static const std::vector<GeminiModelConfig> chain{flash_lite(1.0F), flash(0.1F)};
  return chain;
}

ModelChain refine_models() {
  // Must keep at least one entry, since default_refine_model takes the front one. Reordering the
  // chain also changes that default.
  static const std::vector<GeminiModelConfig> chain{flash_lite(1.0F), flash(0.1F)};
  return chain;
}

ModelChain transcript_models() {
  // The first two entries set thinking by level, while the last, from flash, sets it by a budget
  // of zero.
  static const std::vector<GeminiModelConfig> chain{
      entry("gemini-3.1-flash-lite", "Gemini 3.1 Flash-Lite", 0.2F, ThinkingLevel::low),
      entry("gemini-3.5-flash", "Gemini 3.5 Flash", 0.2F, ThinkingLevel::low),
      flash(0.2F),
  };
  return chain;
}

void add_thinking_config(const ThinkingConfig& thinking, nlohmann::json& config) {
  // get_if yields null for an alternative that is not held, so std::monostate fails both tests and
  // config stays as it was.
  if (const auto* budget = std::get_if<ThinkingBudget>(&thinking)) {
    config["thinkingConfig"] = {{"thinkingBudget", budget->tokens}};
  } else if (const auto* level = std::get_if<ThinkingLevel>(&thinking)) {
    // Indexed by the enumerator's value, so the names must keep the order of ThinkingLevel and
    // cover each enumerator: low is 0 and picks "low".
    constexpr const char* names[] = {"low", "medium", "high"};
    config["thinkingConfig"] = {{"thinkingLevel", names[static_cast<int>(*level)]}};
  }
}

nlohmann::json generation_config_json(const GeminiModelConfig& model) {
  nlohmann::json config = nlohmann::json::object();
  config["temperature"] = static_cast<double>(model.temperature);
  config["topP"] = static_cast<double>(model.top_p);
  config["topK"] = model.top_k;
  config["maxOutputTokens"] = model.max_output_tokens;
  // The id, display name and context limit are left out of the object.
  add_thinking_config(model.thinking, config);
  return config;
}

nlohmann::json generation_config_json_with_mime(const GeminiModelConfig& model, const std::string& mime_type) {
  nlohmann::json config = generation_config_json(model);
  config["responseMimeType"] = mime_type;
  return config;
}

std::vector<std::string> model_failure_lines(std::span<const std::pair<std::string, std::string>> failures) {
  std::vector<std::string> lines;
  lines.reserve(failures.size());
  for (const auto& [display_name, error] : failures) {
    // The pair "Gemini 2.5 Flash" and "timeout" gives "  - Gemini 2.5 Flash: timeout"; no failures
    // give no lines.
    lines.push_back(fmt::format("  - {}: {}", display_name, error));
  }
  return lines;
}

}  // namespace vexorant::model
