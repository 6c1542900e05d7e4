// One timeline from the transcripts of a recording's chunks: each later chunk replaces
// what the merged lists hold from its start on, and where chunks overlap, the two word
// runs are aligned to find where to cut.
#pragma once

#include <cstddef>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::transcription_core {

// One chunk's recognised text, every time already on the timeline of the whole audio.
struct ChunkTranscript {
  std::vector<model::WhisperSegment> segments;
  std::size_t chunk_index = 0;
  double start = 0.0;  // where the chunk begins, seconds
  double end = 0.0;
  std::vector<model::WhisperWord> words;
};

struct MergedTranscript {
  std::vector<model::WhisperSegment> segments;
  std::vector<model::WhisperWord> words;
};

// One chunk comes back as given; several are merged in order of their start, and the
// result is sorted by start. `overlap` is the planned overlap of chunks in seconds.
MergedTranscript merge_chunk_transcripts(std::vector<ChunkTranscript> chunks, double overlap);

}  // namespace vexorant::commands::transcription_core
