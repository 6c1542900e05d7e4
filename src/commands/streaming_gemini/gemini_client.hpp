// The client of one Gemini model: the key, the model id, the generation settings every
// request to it sends, an HTTP client of its own and the stop token of the run it works
// for. Callers make one for each model they try; it holds nothing beyond these fields.
// Its HTTP client has the limits of a streamed answer (gemini_request.hpp).
#pragma once

#include <expected>
#include <stop_token>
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
  // The streamed-answer limits. Should libcurl be unusable, the failure is kept here and
  // every request through this client fails as a connection failure with its text.
  std::expected<http::Client, http::Error> client;
  // Ends the client's requests, and the reading of their answers, once requested.
  std::stop_token stop;
};

GeminiClient new_gemini_client(std::string_view api_key, std::string_view model, nlohmann::json generation_config,
                               std::stop_token stop = {});

}  // namespace vexorant::commands::streaming_gemini
