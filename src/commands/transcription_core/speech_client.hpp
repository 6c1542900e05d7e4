// The HTTP client that carries every speech-to-text request of one run: built once
// before the first chunk request and shared by all chunk workers.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "http/client.hpp"
#include "http/error.hpp"

namespace vexorant::commands::transcription_core {

inline constexpr std::string_view speech_user_agent = "Mozilla/5.0 Vexorant/1.0";

// "Failed to create HTTP client: <the client's error text>".
std::string http_client_error(const http::Error& error);

// The run's client with the speech user agent, the connect limit and the whole-request
// limit of a speech request (120 s unless a test shortened the request limits),
// everything else at the client's defaults.
std::expected<http::Client, std::string> build_speech_client();

}  // namespace vexorant::commands::transcription_core
