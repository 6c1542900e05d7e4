// What the pipeline makes of the recognised chunks before refinement: the chunks merged
// into one timeline as the plain transcription merges them (where a later chunk starts
// before the previous one ended, that stretch comes from the later chunk alone), each
// chunk's share of that timeline for its refinement, the words grouped into subtitle
// lines, and the two intermediate transcription files in the temporary folder.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/run_temporaries.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

struct RecognitionData {
  // The merged segments and words of every chunk, sorted by start: each stretch of speech
  // once, from one chunk.
  std::vector<model::WhisperSegment> segments;
  std::vector<model::WhisperWord> words;
  std::vector<model::SubtitleSegment> presegmented;  // lines of at most 25 width units, 8 s, 0.5 s gaps
  // The transcripts again, in chunk order, each holding the merged items that start
  // between its own start and the next chunk's: what its refinement works on.
  std::vector<ChunkTranscript> chunks;
};

// Fails only when the script converter that the join clean-up needs cannot be built.
std::expected<RecognitionData, std::string> join_recognition_data(std::vector<ChunkTranscript> transcripts);

// "vexorant_transcribe_{uuid}.verbose.json" (the lines, the segments with spaced Chinese
// pieces split, the words; pretty-printed, members in name order) and
// "vexorant_transcribe_{uuid}.srt" (the lines). Errors: "Failed to save transcription
// result: {}", "Failed to save SRT: {}".
std::expected<void, std::string> write_intermediate_files(const RecognitionData& data, RunTemporaries& temporaries);

}  // namespace vexorant::commands::ai_subtitles
