// The coarse fixed-limit grouping of words into segments.
#include "commands/segmentation/coarse_segments.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace vexorant::commands::segmentation {

namespace {

constexpr double segment_max_gap = 0.5;
constexpr double segment_max_duration = 8.0;
constexpr std::size_t segment_max_bytes = 80;

}  // namespace

std::vector<model::SubtitleSegment> group_words_into_segments(std::span<const model::WhisperWord> words) {
  std::vector<model::SubtitleSegment> segments;
  bool open = false;
  model::SubtitleSegment current;
  for (const model::WhisperWord& word : words) {
    if (open) {
      // The byte limit looks at what the segment holds before this word.
      const bool close = word.start - current.end > segment_max_gap ||
                         word.end - current.start > segment_max_duration || current.text.size() > segment_max_bytes;
      if (close) {
        segments.push_back(std::move(current));
        open = false;
      }
    }
    if (!open) {
      current = {word.start, word.end, std::string()};
      open = true;
    }
    current.text += word.word;
    current.end = word.end;
  }
  if (open) segments.push_back(std::move(current));
  return segments;
}

}  // namespace vexorant::commands::segmentation
