// One attempt of a pre-analysis request on one model: the breaker check, the request
// and the reading of the answer text out of the reply.
#pragma once

#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/model_chains.hpp"

namespace vexorant::commands::pre_analysis {

inline constexpr std::string_view reply_unreadable_error = "Failed to parse Gemini response";
inline constexpr std::string_view no_answer_text_error = "Failed to extract text from Gemini response";

// The request body: the parts in one content without a role, the model's generation
// settings with "responseMimeType" and "responseSchema", and the four safety settings.
nlohmann::json analysis_request_body(const model::GeminiModelConfig& model, const nlohmann::json& parts,
                                     const nlohmann::json& schema);

// The answer text (possibly empty) or the attempt's error text. Tells the breaker of a
// transport failure or a non-2xx reply (failure) and of an answer text (success) only.
// A stop request ends the request at once with "Cancelled", which the breaker never hears.
std::expected<std::string, std::string> request_analysis(const model::GeminiModelConfig& model,
                                                         const nlohmann::json& parts, const nlohmann::json& schema,
                                                         std::string_view api_key, std::stop_token stop = {});

}  // namespace vexorant::commands::pre_analysis
