// The "analyzing" phase of a transcribe-and-refine run: the wait for the background
// pre-analysis and the storage of its glossary terms and speaker profiles. A failed or
// missing pre-analysis never fails the run; a database that cannot be reached while
// there is something to store does.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_services.hpp"
#include "commands/ai_subtitles/pipeline/pre_analysis_handle.hpp"
#include "commands/subtask_run/subtask_run_context.hpp"
#include "shell/app.hpp"

namespace vexorant::commands::ai_subtitles {

// Without a handle: empty lists, the options' primary language, no summary. Errors:
// "Cancelled" (checked right after the phase report) and the database's
// "Failed to get database: {}".
std::expected<AnalysisValues, std::string> run_analysis_step(const std::optional<PreAnalysisHandle>& pre_analysis,
                                                             const std::string& primary_language,
                                                             const std::string& group_id, const shell::AppHandle& app,
                                                             subtask_run::SubtaskReporter& context,
                                                             const PipelineServices& services = {});

}  // namespace vexorant::commands::ai_subtitles
