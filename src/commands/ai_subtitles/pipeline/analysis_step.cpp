// The analysis step: phase report, cancellation check, the pre-analysis values, and the
// inserts whose outcome the run does not wait on.
#include "commands/ai_subtitles/pipeline/analysis_step.hpp"

#include "commands/ai_subtitles/pipeline/elapsed_text.hpp"
#include "commands/ai_subtitles/pipeline/pre_analysis_storage.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/task_manager.hpp"
#include "logger/log.hpp"
#include "utils/cancellation_texts.hpp"

namespace vexorant::commands::ai_subtitles {

// Waits for the background analysis, if one was started, and passes its values on to the caller.
// Storing is a side task: terms and speakers are saved separately, each only when its list has
// entries, and the results of the saves are dropped. Only a cancel seen at the start or a task
// manager that cannot be obtained turns into an error, and then the caller gets no values at all.
std::expected<AnalysisValues, std::string> run_analysis_step(const std::optional<PreAnalysisHandle>& pre_analysis,
                                                             const std::string& primary_language,
                                                             const std::string& group_id, const shell::AppHandle& app,
                                                             subtask_run::SubtaskReporter& context,
                                                             const PipelineServices& services) {
  context.emit_subtask_progress("analyzing", "Analyzing terminology and speakers...", 0.5F,
                                std::string("phases.analyzing"));
  // Taken before the wait, so the logged duration includes the time spent waiting for the
  // background task.
  const runtime::SteadyTime start = services.clock->steady_now();
  if (context.is_cancel_requested()) return std::unexpected(std::string(utils::cancelled_error));

  AnalysisValues values =
      pre_analysis ? wait_for_pre_analysis(*pre_analysis) : AnalysisValues{{}, {}, primary_language, std::nullopt};
  // With both lists empty the database is never touched, so it cannot fail the run here; the
  // language and any summary still reach the caller.
  if (values.glossary.empty() && values.speakers.empty()) return values;
  logger::info(log_target, "[Sub:Analyze] ✓ Completed in {}", elapsed_since(*services.clock, start));

  // A failed insert is left behind: the rows are a help for later subtasks, not an output.
  if (!values.glossary.empty()) {
    auto manager = get_task_manager(app);
    if (!manager) return std::unexpected(std::move(manager.error().message));
    manager->clock = services.clock;
    (void)save_glossary_terms(*manager, group_id, values.glossary);
  }
  if (!values.speakers.empty()) {
    // Fetched again because the manager above exists only inside its own block, and a run may have
    // speakers but no terms. An error here comes after the terms were already handed to their
    // save.
    auto manager = get_task_manager(app);
    if (!manager) return std::unexpected(std::move(manager.error().message));
    manager->clock = services.clock;
    (void)save_speaker_profiles(*manager, group_id, values.speakers);
  }
  return values;
}

}  // namespace vexorant::commands::ai_subtitles
