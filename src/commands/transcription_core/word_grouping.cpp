// Grouping words into segments: the coarse rule of `segmentation`, in the speech reply's
// own segment type.
#include "commands/transcription_core/word_grouping.hpp"

#include <utility>

#include "commands/segmentation/coarse_segments.hpp"

namespace vexorant::commands::transcription_core {

std::vector<model::WhisperSegment> transcription_group_words(const std::vector<model::WhisperWord>& words) {
  std::vector<model::SubtitleSegment> grouped = segmentation::group_words_into_segments(words);
  std::vector<model::WhisperSegment> segments;
  segments.reserve(grouped.size());
  for (model::SubtitleSegment& segment : grouped) {
    segments.push_back(model::WhisperSegment{segment.start, segment.end, std::move(segment.text)});
  }
  return segments;
}

}  // namespace vexorant::commands::transcription_core
