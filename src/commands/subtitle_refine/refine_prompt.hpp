// What a single text-refinement request says and how many words it may carry.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/subtitle_refine/refine_run_config.hpp"
#include "model/glossary.hpp"
#include "model/timed_text.hpp"

namespace vexorant::commands::subtitle_refine {

// 3000 words when the id contains "gemini", else 2500 when it contains "o3", else 1500
// (case-sensitive).
std::size_t refine_word_budget(std::string_view model_id);

// "  - {term}: {translation} {mark}", the mark "(保留原文)" for a term kept as spoken and
// empty otherwise; one line per item, in order, without line breaks.
std::vector<std::string> format_refine_glossary_lines(const std::vector<model::GlossaryItem>& items);

// The glossary section (when the config has terms), then the language constraint naming
// the config's language as it is, then the English template for "en" or the Chinese one
// for every other language, with the word data (indices from 0) in place of "{words}".
std::string build_refine_prompt(std::span<const model::WhisperWord> words, const RefineRunConfig& config);

}  // namespace vexorant::commands::subtitle_refine
