// The texts that chunked refinement sends: the system prompt, the whole word data as one
// message, the instruction naming one index range, and the prompt of a chunk sent alone.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// The English system prompt for exactly "en", the Chinese one otherwise.
std::string_view chunk_system_prompt(std::string_view language);

// "Below is the full word-level transcription data ({n} words total):", an empty line and
// the word data in a "```json" fence, without a line break after the closing fence.
std::string word_data_message(std::span<const model::WhisperWord> words);

// The Chinese instruction to refine the words from `start_idx` to `end_idx` (inclusive).
std::string range_instruction(std::size_t start_idx, std::size_t end_idx);

// The prompt of a chunk that carries only its own words: part `chunk_idx` + 1, the range
// as given, the number of words sent and their data, indexed from `start_idx`.
std::string standalone_chunk_prompt(std::size_t chunk_idx, std::size_t start_idx, std::size_t end_idx,
                                    std::span<const model::WhisperWord> chunk_words);

}  // namespace vexorant::commands::subtitle_refine
