// Grouping of words that came back unrefined.
#include "commands/subtitle_refine/unrefined_lines.hpp"

#include <string>

#include "commands/segmentation/line_grouping.hpp"
#include "commands/segmentation/split_long_segments.hpp"
#include "utils/unicode_text.hpp"

namespace vexorant::commands::subtitle_refine {

// Grouping comes first, because the split works on finished lines and not on words.
std::vector<model::SubtitleSegment> unrefined_lines(std::span<const model::WhisperWord> words) {
  std::vector<model::SubtitleSegment> lines =
      segmentation::split_long_segments(segmentation::group_into_lines(words, segmentation::recognised_line_limits));
  // Trimming comes last so that it also covers the texts of lines the split has cut; the times
  // stay as they are.
  for (model::SubtitleSegment& line : lines) line.text = std::string(utils::trim_white_space(line.text));
  return lines;
}

}  // namespace vexorant::commands::subtitle_refine
