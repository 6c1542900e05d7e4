// Sending one streamed generation request whose body the caller built, behind the
// circuit breaker: a cooldown refuses it before any connection is made, and a transport
// failure or a reply outside 2xx is reported to the breaker and returned as an error.
// A 2xx reply comes back unread, as a chunk stream; the breaker hears of its success only
// when `read_gemini_stream` reaches its end.
#pragma once

#include <expected>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "commands/streaming_gemini/chunk_stream.hpp"
#include "commands/streaming_gemini/client_error.hpp"
#include "commands/streaming_gemini/gemini_client.hpp"

namespace vexorant::commands::streaming_gemini {

// POSTs the body, written compactly, to the client model's streaming endpoint with
// "Content-Type: application/json" and the key in "x-goog-api-key". Errors:
// - Http with the breaker's refusal while a cooldown runs (nothing sent, nothing recorded);
// - Connection with the transport error's text (that bare text recorded as a failure);
// - Api with the status and the provider error text for a reply outside 2xx
//   ("API error (<status>): <text>" recorded as a failure);
// - the cancellation error when `stop` is requested before the head arrived (nothing
//   recorded: a stopped request says nothing about the service).
// Without a `stop` of its own the request takes the client's. Either one also ends the
// transfer of a 2xx answer while it is being read, and its reader then sees the
// cancellation item.
std::expected<GeminiChunkStream, GeminiClientError> send_gemini_stream_request(const GeminiClient& client,
                                                                               nlohmann::json body,
                                                                               std::stop_token stop = {});

}  // namespace vexorant::commands::streaming_gemini
