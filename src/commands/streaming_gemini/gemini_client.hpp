// The client of one Gemini model: the key, the model id, the generation settings every
// request to it sends, and an HTTP client of its own. Callers make one for each model they
// try; it holds nothing beyond these fields.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "http/error.hpp"

namespace vexorant::commands::streaming_gemini {

struct GeminiClient {
  std::string api_key;               // sent in "x-goog-api-key", never logged
  std::string model;                 // the bare model id of the request path and the log lines
  nlohmann::json generation_config;  // sent as "generationConfig"
  // Default settings, no time-outs. Should libcurl be unusable, the failure is kept here
  // and every request through this client fails as a connection failure with its text.
  std::expected<http::Client, http::Error> client;
};

GeminiClient new_gemini_client(std::string_view api_key, std::string_view model, nlohmann::json generation_config);

}  // namespace vexorant::commands::streaming_gemini
