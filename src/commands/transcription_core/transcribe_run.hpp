// The body of the plain "transcribe" subtask: one media file to a word-timed transcript
// in ".verbose.json" and SRT files, and WebVTT and plain text on request.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/api_keys/api_key_context.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/retry_timing.hpp"
#include "commands/transcription_core/transcription_config.hpp"
#include "commands/transcription_core/transcription_outputs.hpp"

namespace vexorant::commands::transcription_core {

struct TranscribeRunOptions {
  std::string model;                        // "provider:model"
  std::vector<std::string> output_formats;  // "vtt" and "txt" add files; SRT and JSON are always written
  std::optional<std::string> language;
  std::optional<std::string> prompt;
  std::optional<std::filesystem::path> output_dir;
};

// What the run reaches outside itself: the key store, and the clock and sleeper of the
// retry waits (whose clock also stamps names when every counter is taken).
struct TranscriptionServices {
  api_keys::ApiKeyContext keys;
  RetryTiming timing;
};

// Fails with the text of the step that failed, or exactly "Cancelled" when a checkpoint
// found the run cancelled (through `cancel_flag` or the context). Temporary audio is
// removed whatever the outcome; the input file is never touched.
std::expected<TranscriptionFiles, std::string> run_transcription(const TranscribeRunOptions& options,
                                                                 const std::atomic<bool>& cancel_flag,
                                                                 const std::filesystem::path& input_path,
                                                                 const TranscriptionConfig& config,
                                                                 subtask_run::SubtaskReporter& context,
                                                                 const TranscriptionServices& services = {});

}  // namespace vexorant::commands::transcription_core
