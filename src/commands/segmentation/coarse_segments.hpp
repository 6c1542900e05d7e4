// Coarse segments made from the words of a recognition result that carries no segments.
#pragma once

#include <span>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::segmentation {

// A new segment starts after a pause over 0.5 s, when the span would pass 8 s, or when
// the texts so far hold more than 80 bytes. Word texts are concatenated as they are. The
// one rule for words that came without segments, wherever they came from.
std::vector<model::SubtitleSegment> group_words_into_segments(std::span<const model::WhisperWord> words);

}  // namespace vexorant::commands::segmentation
