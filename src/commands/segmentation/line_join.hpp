// Where a space goes between two pieces of one subtitle line.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "model/timed_text.hpp"

namespace vexorant::commands::segmentation {

// True when a single space belongs between a text ending in `previous` and one starting
// with `next`: between two word characters, and after closing punctuation before a word
// character; never next to an apostrophe, after an opening bracket, next to a
// spaceless-script character or before closing punctuation.
bool join_needs_space(std::int32_t previous, std::int32_t next);

// The pieces' texts trimmed, blank ones skipped, joined with the spaces the rule above
// asks for.
std::string join_line_pieces(std::span<const model::WhisperWord> pieces);

}  // namespace vexorant::commands::segmentation
