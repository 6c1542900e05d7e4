// The checkpoint of a running translation, kept in the subtask's output column until the
// completion write replaces it with the final output.
#pragma once

#include <expected>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/translation_checkpoint.hpp"

namespace vexorant::commands::ai_subtitles {

// Stores the progress whole; a failed write is "Failed to save progress: ...". Rows
// changed are not examined.
std::expected<void, std::string> save_subtask_output(const TaskManager& manager, const std::string& subtask_id,
                                                     const model::TranslationProgress& progress);

}  // namespace vexorant::commands::ai_subtitles
