// The body of the translate subtask: the cues cut into batches of 25, each translated with
// the group's glossary and the last lines of the nearest earlier successful batch as
// context, retried up to three times, and a checkpoint of every batch's state written to
// the subtask's output column after each one. A later run that finds the checkpoint
// rebuilds the successful batches from it and runs only the others; a checkpoint made for
// a cue list of another length is not used. A batch that still fails keeps its source
// text, so the result always holds every input cue. It fails only when every batch
// failed, or when the task store cannot be read or written.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ai_subtitles/store/model_call_env.hpp"
#include "commands/ai_subtitles/store/task_manager.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "model/timed_text.hpp"
#include "model/translation_checkpoint.hpp"

namespace vexorant::commands::ai_subtitles {

// Lines before the batch index that serve as context, at most this many.
inline constexpr std::size_t translation_context_lines = 5;

// The last lines (at most five) of the nearest entry before `batch_index` that
// succeeded; nothing when none did.
std::vector<std::string> previous_batch_context(const std::vector<model::BatchResult>& batch_results,
                                                std::size_t batch_index);

struct ChunkedTranslation {
  // One per input cue, in input order, with the input's times.
  std::vector<model::SubtitleSegment> cues;
  // The failed batches (ranges and errors) whose cues kept their source text.
  std::vector<model::BatchResult> untranslated;
};

// Progress goes to `reporter`; the run makes no cancellation check. Errors: the
// database's text, "Failed to get group_id for subtask {id}: {reason}", a failed
// checkpoint save, or "All {n} batches failed. First error: {text}".
std::expected<ChunkedTranslation, std::string> run_chunked_translation(
    const TaskManager& manager, subtask_run::SubtaskReporter& reporter, const std::string& subtask_id,
    const std::vector<model::SubtitleSegment>& cues, std::string_view target_language, const ModelCallEnv& env = {});

}  // namespace vexorant::commands::ai_subtitles
