// The speech-to-text request for one chunk file, repeated as the error classifier
// decides, with waits in between.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "commands/transcription_core/retry_timing.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "http/client.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// The provider's verbose transcript exactly as sent (times relative to the chunk), or the
// error text of the last attempt: "Failed to read audio file: ...", "Failed to create
// file part: ...", "API request failed: ...", "API error (<status> <reason>):
// http_status=<status> error_code=<code>" or "Failed to parse API response: ...".
// A stop request ends the request in flight and any wait at once, and the call with
// "Cancelled"; the callers check for a cancel between chunks. The key goes only into the
// Authorization header, never into a log line or an error text.
std::expected<model::WhisperVerboseJson, std::string> transcribe_chunk(
    const http::Client& client, const std::filesystem::path& chunk_path, const std::string& api_key,
    const SpeechModelChoice& speech_model, const std::optional<std::string>& language,
    const std::optional<std::string>& prompt, const TranscriptionConfig& config, const RetryTiming& timing = {},
    std::stop_token stop = {});

}  // namespace vexorant::commands::transcription_core
