// Every chunk of one audio file through the speech-to-text request, at most
// `max_concurrent` at a time, with a progress report after each chunk and no new chunk
// started once the subtask is cancelled.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/retry_timing.hpp"
#include "commands/transcription_core/speech_model.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "http/client.hpp"
#include "model/timed_text.hpp"
#include "runtime/semaphore.hpp"

namespace vexorant::commands::transcription_core {

// One started chunk's outcome: its transcript, or the error text of its last attempt.
struct ChunkTranscriptionEntry {
  std::size_t chunk_index = 0;
  std::expected<model::WhisperVerboseJson, std::string> outcome;
};

// What the task of one chunk owns; nothing is borrowed from the caller.
struct ChunkTask {
  std::size_t chunk_index = 0;
  std::filesystem::path chunk_path;
  double chunk_length = 0.0;  // seconds of audio in the file: the reply's times are held within it
  std::string api_key;
  SpeechModelChoice speech_model;
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  TranscriptionConfig config;
  std::shared_ptr<const http::Client> client;
  // Raised by one when the chunk's request has ended, whatever its outcome.
  std::shared_ptr<std::atomic<std::size_t>> completed_count;
  RetryTiming timing;
  std::stop_token stop;  // the run's cancel: ends the request in flight and its waits
};

// Runs the chunk's request, settles the reply's times on the chunk's own timeline
// (`settle_reply_times`), counts it as completed, then gives the permit back. The
// permit's semaphore must outlive the task.
ChunkTranscriptionEntry transcribe_chunk_task(ChunkTask task, runtime::Semaphore::Permit permit);

// The entries of every started chunk whose task ended normally, sorted by chunk index,
// each reply's words and segments within its chunk's length and in order of start;
// a failed chunk keeps its error in its entry. After a cancellation the chunks not yet
// started have no entry, and started ones end at once with "Cancelled" through the
// context's cancel token. Never fails.
std::vector<ChunkTranscriptionEntry> transcribe_chunks_concurrently(
    const std::vector<ChunkAudioFile>& chunks, const std::string& api_key, const SpeechModelChoice& speech_model,
    const std::optional<std::string>& language, const std::optional<std::string>& prompt,
    const TranscriptionConfig& config, std::shared_ptr<const http::Client> client,
    subtask_run::SubtaskReporter& context, const RetryTiming& timing = {});

}  // namespace vexorant::commands::transcription_core
