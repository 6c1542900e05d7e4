// The speech stage of a transcribe-and-refine run: every chunk transcribed by the
// speech-to-text provider that the speech model names, three at a time, with every time
// moved onto the timeline of the whole audio. It never hands back a partial transcript:
// when any transcribed chunk has no words the stage fails with a text naming the missing
// time ranges.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/concurrent_transcription.hpp"

namespace vexorant::commands::ai_subtitles {

// (chunk index, file URI); a later pair for the same index counts.
using ChunkAudioUri = std::pair<std::uint64_t, std::string>;

// Reads the provider's key itself ("Groq API key not configured. Please set it in
// Settings first." when there is none) and reports the "transcribing" progress through
// `context`. After a cancellation no further chunk starts and the verdict covers the
// started ones; the stage itself never answers "Cancelled".
std::expected<std::vector<ChunkTranscript>, std::string> run_speech_recognition(
    const std::vector<transcription_core::ChunkAudioFile>& chunks, const std::vector<ChunkAudioUri>& chunk_audio_uris,
    const std::string& speech_model, subtask_run::SubtaskReporter& context, const PipelineServices& services = {});

// The transcripts of the chunk results in chunk order (times shifted by each chunk's
// start; a failed chunk has no segments or words) and the errors of the failed chunks.
std::pair<std::vector<ChunkTranscript>, std::vector<std::string>> assemble_chunk_transcripts(
    std::vector<transcription_core::ChunkTranscriptionEntry> entries,
    const std::vector<transcription_core::ChunkAudioFile>& chunks, const std::vector<ChunkAudioUri>& chunk_audio_uris);

// The transcripts when every one has words; "Transcription failed: {}" when none has, and
// the partial-failure text naming at most three missing ranges otherwise.
std::expected<std::vector<ChunkTranscript>, std::string> speech_verdict(std::vector<ChunkTranscript> transcripts,
                                                                        const std::vector<std::string>& errors);

}  // namespace vexorant::commands::ai_subtitles
