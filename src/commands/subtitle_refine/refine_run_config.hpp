// The settings of one text refinement run, as the transcribe-and-refine pipeline hands
// them in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/glossary.hpp"

namespace vexorant::commands::subtitle_refine {

struct RefineRunConfig {
  // The refine model id. It sets the word budget and is reported to the page; which
  // models actually run is the refine chain's business.
  std::string model;
  // English prompts when exactly "en", Chinese prompts for every other value.
  std::string language;
  // Only the single-request prompt carries it.
  std::optional<std::vector<model::GlossaryItem>> glossary;
  // Chunk tasks that chunked refinement may run at once; taken as 1..5.
  std::size_t concurrency = 1;
};

}  // namespace vexorant::commands::subtitle_refine
