// The recognised words of a range as plain subtitle lines, for the words that a refinement
// did not give back: a failed chunk, the tail of a reply cut off at the output limit, or
// indices a reply skipped. The words are grouped into lines as the pipeline groups them
// before refinement, and cut to readable length as the chunk workers' fall-back is.
#pragma once

#include <span>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// Lines in word order with the words' own times, texts trimmed; none for no words.
std::vector<model::SubtitleSegment> unrefined_lines(std::span<const model::WhisperWord> words);

}  // namespace vexorant::commands::subtitle_refine
