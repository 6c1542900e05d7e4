// Greedy grouping of timed words into subtitle lines, by display width, sentence
// punctuation, pauses and duration.
#pragma once

#include <span>
#include <vector>

#include "model/timed_text.hpp"

namespace vexorant::commands::segmentation {

struct LineGroupingConfig {
  double max_gap = 0.0;       // seconds of silence between two pieces that end a line
  double max_duration = 0.0;  // seconds from a line's first start to its last end
  float max_chars = 0.0F;     // display width units: 1 for CJK, kana and Hangul, else 0.5
};

// The limits by which recognised words become subtitle lines wherever no segments of the
// speech service or the model are used.
inline constexpr LineGroupingConfig recognised_line_limits{0.5, 8.0, 25.0F};

// The lines of the pieces, in the order given (nothing is sorted). A line closes before a
// piece that would make it wider than `max_chars`, that follows a piece ending in
// sentence or clause punctuation, that starts more than `max_gap` after the previous
// piece ends, or that ends more than `max_duration` after the line starts. A piece
// wider or longer than the limits still makes a line of its own.
std::vector<model::SubtitleSegment> group_into_lines(std::span<const model::WhisperWord> pieces,
                                                     LineGroupingConfig config);

}  // namespace vexorant::commands::segmentation
