// Conversions between the records of a pipeline run.
#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"

namespace vexorant::commands::ai_subtitles {

std::vector<model::SubtitleSegment> subtitle_segments_of(const std::vector<model::WhisperSegment>& segments) {
  std::vector<model::SubtitleSegment> out;
  out.reserve(segments.size());
  for (const auto& segment : segments) out.push_back({segment.start, segment.end, segment.text});
  return out;
}

}  // namespace vexorant::commands::ai_subtitles
