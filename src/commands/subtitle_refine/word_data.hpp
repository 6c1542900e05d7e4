// The word data of refinement prompts: one compact JSON array holding, per word, its
// index, its text and its start and end in hundredths of a second, for example
// [[0,"Hi",0,52],[1,"there",52,98]].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// Seconds × 100 to the nearest whole number, halves away from zero; NaN gives 0 and
// values beyond the signed 64-bit range the nearest limit.
std::int64_t centiseconds(double seconds);

// The entries of `words`, the first one numbered `first_index`. Texts are JSON strings
// with the quotation mark, the backslash and control characters escaped; every other
// character, Chinese ones included, is written as it is.
std::string refine_word_data(std::span<const model::WhisperWord> words, std::size_t first_index = 0);

}  // namespace vexorant::commands::subtitle_refine
