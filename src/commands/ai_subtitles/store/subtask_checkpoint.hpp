// The checkpoint of a running translation, kept in the subtask's output column until the
// completion write replaces it with the final output.
#pragma once

#include <expected>
#include <stop_token>
#include <string>

#include "commands/ai_subtitles/store/task_manager.hpp"
#include "model/translation_checkpoint.hpp"

namespace vexorant::commands::ai_subtitles {

// Stores the progress whole; a failed write is "Failed to save progress: ...". A write
// that another process's hold on the database refuses is tried again until it is stored
// or `stop` (the run's cancel) is requested: losing the run's batches to a backup tool
// would be worse than waiting for it. Rows changed are not examined.
std::expected<void, std::string> save_subtask_output(const TaskManager& manager, const std::string& subtask_id,
                                                     const model::TranslationProgress& progress,
                                                     std::stop_token stop = {});

}  // namespace vexorant::commands::ai_subtitles
