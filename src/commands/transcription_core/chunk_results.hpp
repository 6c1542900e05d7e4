// The chunk replies of a run turned into transcripts on the timeline of the whole audio.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commands/transcription_core/chunk_merge.hpp"
#include "commands/transcription_core/chunk_plan.hpp"
#include "commands/transcription_core/chunk_split.hpp"
#include "commands/transcription_core/concurrent_transcription.hpp"

namespace vexorant::commands::transcription_core {

struct CollectedChunks {
  std::vector<ChunkTranscript> transcripts;
  std::string full_text;                    // each reply's text followed by a blank
  std::vector<std::size_t> failed_indexes;  // logged, and not fatal
};

// A reply's segments, else segments made from its words, else one segment of its text
// over the whole chunk; times moved by where the chunk's file begins. Each failed chunk
// is logged.
CollectedChunks collect_chunk_transcripts(const std::vector<ChunkTranscriptionEntry>& entries,
                                          const std::vector<ChunkAudioFile>& files);

}  // namespace vexorant::commands::transcription_core
