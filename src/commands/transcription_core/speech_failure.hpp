// How a speech-service failure travels into the error of a run that got no transcript.
// The chunk request's own text names the status only as "API error (401 Unauthorized):
// http_status=401 ...", in which the task error classification finds just a few bare
// numbers (401 and 403, not 404), so the run's error states the status where the
// classification reads it, and the user is told "Invalid API key" rather than that
// nothing came back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "commands/transcription_core/concurrent_transcription.hpp"

namespace vexorant::commands::transcription_core {

// The chunk error with "speech service status {}: " in front when it is the chunk
// request's reply failure; any other error (a transport failure, an unreadable file) as
// it stands.
std::string carried_speech_failure(std::string_view chunk_error);

// The failure of a plain transcription run that produced no segment and no text:
// "Transcription failed: no results returned", followed in parentheses by the carried
// failure of the first failed chunk when a chunk failed.
std::string no_results_error(const std::vector<ChunkTranscriptionEntry>& entries);

}  // namespace vexorant::commands::transcription_core
