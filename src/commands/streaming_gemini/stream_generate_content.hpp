// The standard streamed generation request: the caller's contents with the client's
// generation settings, the fixed safety settings and an optional system instruction.
#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/streaming_gemini/chunk_stream.hpp"
#include "commands/streaming_gemini/client_error.hpp"
#include "commands/streaming_gemini/gemini_client.hpp"

namespace vexorant::commands::streaming_gemini {

// Builds the body and sends it with `send_gemini_stream_request`, whose result it returns.
std::expected<GeminiChunkStream, GeminiClientError> stream_generate_content(
    const GeminiClient& client, std::vector<nlohmann::json> contents, std::optional<std::string> system_instruction,
    std::stop_token stop = {});

}  // namespace vexorant::commands::streaming_gemini
