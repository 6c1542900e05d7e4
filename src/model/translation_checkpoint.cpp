// The fresh checkpoint and the column codecs of a translation's progress.
#include "model/translation_checkpoint.hpp"

#include <algorithm>

namespace vexorant::json {

// The header declares these codecs `extern template`, so including files rely on the
// instantiations made here; a new record there needs its own line here.
template struct RecordCodec<model::BatchResult>;
template struct RecordCodec<model::TranslationProgress>;

}  // namespace vexorant::json

namespace vexorant::model {

TranslationProgress fresh_translation_progress(std::size_t cue_count) {
  TranslationProgress progress;
  // Rounds up, so a partial last batch counts: 60 cues give 2 + 1 = 3 batches, 50 give 2, and 0
  // give none.
  const std::size_t batches = cue_count / translation_batch_size + (cue_count % translation_batch_size != 0 ? 1 : 0);
  progress.total_batches = batches;
  progress.batch_results.reserve(batches);
  for (std::size_t k = 0; k < batches; ++k) {
    const std::size_t start = k * translation_batch_size;
    // The clamp matters only for the last batch: with 60 cues, batch 2 covers 50 up to 60, not 75.
    progress.batch_results.push_back(BatchResult{.batch_index = k,
                                                 .start_line = start,
                                                 .end_line = std::min(cue_count, start + translation_batch_size),
                                                 .translated_lines = {},
                                                 .status = BatchStatus::pending,
                                                 .error = std::nullopt});
  }
  return progress;
}

// By the header's descriptors, an absent `error` or `final_translations` is left out of the text.
std::string serialize_translation_progress(const TranslationProgress& progress) { return json::write_text(progress); }

std::expected<TranslationProgress, std::string> deserialize_translation_progress(std::string_view text) {
  return json::read_text<TranslationProgress>(text);
}

}  // namespace vexorant::model
