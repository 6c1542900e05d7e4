// The audio of a transcribe-and-refine run: the media file's audio checked, converted
// once to mono 16 kHz (MP3, or AAC when the MP3 encoder is missing), probed for its
// duration, planned into chunks at its silences, and cut into one file per chunk.
#pragma once

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/run_temporaries.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/chunk_split.hpp"

namespace vexorant::commands::ai_subtitles {

struct PreparedAudio {
  std::filesystem::path converted;                   // in the temporary folder, private to this user
  double duration = 0.0;                             // seconds
  std::vector<transcription_core::AudioChunk> plan;  // never empty
};

// Errors: the audio preflight's own text, "Audio conversion failed: {}", "Audio probing
// failed: {}", "Cancelled" when the stop request (which kills the running ffmpeg or
// ffprobe) came. Files it made are handed to `temporaries`.
std::expected<PreparedAudio, std::string> prepare_audio(const std::filesystem::path& media_path,
                                                        RunTemporaries& temporaries, std::stop_token stop = {});

// One file per planned chunk, cut one after the other, with an "extracting" report
// before the first and after each; the first failure ends it with "Failed to extract
// audio chunks: {}".
std::expected<std::vector<transcription_core::ChunkAudioFile>, std::string> extract_audio_chunks(
    const PreparedAudio& audio, subtask_run::SubtaskReporter& context, RunTemporaries& temporaries);

}  // namespace vexorant::commands::ai_subtitles
