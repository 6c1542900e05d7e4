// The checkpoint of a batch-wise translation, kept in the translate subtask's output column
// until the subtask completes: one entry per batch of cues with its state and result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/io.hpp"

namespace vexorant::model {

// Cues per batch of the translation.
inline constexpr std::size_t translation_batch_size = 25;

enum class BatchStatus : std::uint8_t { pending, success, failed };

struct BatchResult {
  std::uint64_t batch_index = 0;              // equals the entry's position in the checkpoint
  std::uint64_t start_line = 0;               // first cue of the batch
  std::uint64_t end_line = 0;                 // one past its last cue
  std::vector<std::string> translated_lines;  // empty until the batch succeeds
  BatchStatus status = BatchStatus::pending;
  std::optional<std::string> error;  // reason of the last failed attempt
  bool operator==(const BatchResult&) const = default;
};

struct TranslationProgress {
  std::uint64_t total_batches = 0;
  std::uint64_t completed_batches = 0;
  std::int32_t last_completed_batch = -1;  // -1 while no batch has succeeded
  std::vector<BatchResult> batch_results;
  // Nothing fills it; a stored value is carried along unchanged.
  std::optional<std::vector<std::string>> final_translations;
  bool operator==(const TranslationProgress&) const = default;
};

constexpr auto json_descriptor(std::type_identity<BatchStatus>) {
  return json::unit_enum<BatchStatus>("pending", "success", "failed");
}

constexpr auto json_descriptor(std::type_identity<BatchResult>) {
  return json::record<BatchResult>(
      "struct BatchResult", json::field("batch_index", &BatchResult::batch_index),
      json::field("start_line", &BatchResult::start_line), json::field("end_line", &BatchResult::end_line),
      json::field("translated_lines", &BatchResult::translated_lines).or_default(),
      json::field("status", &BatchResult::status), json::field("error", &BatchResult::error).omit_when_absent());
}

constexpr auto json_descriptor(std::type_identity<TranslationProgress>) {
  return json::record<TranslationProgress>(
      "struct TranslationProgress", json::field("total_batches", &TranslationProgress::total_batches),
      json::field("completed_batches", &TranslationProgress::completed_batches),
      json::field("last_completed_batch", &TranslationProgress::last_completed_batch),
      json::field("batch_results", &TranslationProgress::batch_results),
      json::field("final_translations", &TranslationProgress::final_translations).omit_when_absent());
}

// The checkpoint of a translation that has not begun: batches of `translation_batch_size`
// cues covering `cue_count` cues in order, all pending.
TranslationProgress fresh_translation_progress(std::size_t cue_count);

// Compact JSON text, as the output column holds it.
std::string serialize_translation_progress(const TranslationProgress& progress);
// Reads the output column's text; errors end with the line and column.
std::expected<TranslationProgress, std::string> deserialize_translation_progress(std::string_view text);

}  // namespace vexorant::model

namespace vexorant::json {

// Compiled once, in translation_checkpoint.cpp.
extern template struct RecordCodec<model::BatchResult>;
extern template struct RecordCodec<model::TranslationProgress>;

}  // namespace vexorant::json
