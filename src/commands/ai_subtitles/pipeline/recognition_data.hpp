// What the pipeline makes of the recognised chunks before refinement: every chunk's
// segments and words joined in chunk order, the words grouped into subtitle lines, and
// the two intermediate transcription files in the temporary folder.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/run_temporaries.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::ai_subtitles {

struct RecognitionData {
  std::vector<model::WhisperSegment> segments;
  std::vector<model::WhisperWord> words;
  std::vector<model::SubtitleSegment> presegmented;  // lines of at most 25 width units, 8 s, 0.5 s gaps
};

RecognitionData join_recognition_data(const std::vector<ChunkTranscript>& transcripts);

// "vexorant_transcribe_{uuid}.verbose.json" (the lines, the segments with spaced Chinese
// pieces split, the words; pretty-printed, members in name order) and
// "vexorant_transcribe_{uuid}.srt" (the lines). Errors: "Failed to save transcription
// result: {}", "Failed to save SRT: {}".
std::expected<void, std::string> write_intermediate_files(const RecognitionData& data, RunTemporaries& temporaries);

}  // namespace vexorant::commands::ai_subtitles
