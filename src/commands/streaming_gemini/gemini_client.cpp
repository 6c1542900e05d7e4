// Making the client of one Gemini model, and the clients of the other Gemini requests.
#include "commands/streaming_gemini/gemini_client.hpp"

#include <utility>

#include "http/request_limits.hpp"

namespace vexorant::commands::streaming_gemini {

GeminiClient new_gemini_client(std::string_view api_key, std::string_view model, nlohmann::json generation_config,
                               std::stop_token stop) {
  const http::RequestLimits limits = http::request_limits();
  return GeminiClient{
      .api_key = std::string(api_key),
      .model = std::string(model),
      .generation_config = std::move(generation_config),
      .client = http::Client::create({.connect_timeout = limits.connect,
                                      .total_timeout = limits.stream_total,
                                      .idle_timeout = limits.stream_idle}),
      .stop = std::move(stop),
  };
}

std::expected<http::Client, http::Error> gemini_whole_answer_client() {
  const http::RequestLimits limits = http::request_limits();
  return http::Client::create({.connect_timeout = limits.connect, .idle_timeout = limits.answer_idle});
}

}  // namespace vexorant::commands::streaming_gemini
