// Removal of a run's temporary files.
#include "commands/ai_subtitles/pipeline/run_temporaries.hpp"

#include "media/temp_files.hpp"

namespace vexorant::commands::ai_subtitles {

void RunTemporaries::remove_all() {
  for (auto* list : {&converted_, &intermediates_, &chunks_}) {
    for (const auto& path : *list) media::remove_quietly(path);
    list->clear();
  }
}

}  // namespace vexorant::commands::ai_subtitles
