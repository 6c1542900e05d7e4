// The one wait for the background pre-analysis and the reading of what it left.
#include "commands/ai_subtitles/pipeline/pre_analysis_handle.hpp"

#include <exception>
#include <utility>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/task_failure_text.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Lets several stages share the result of one background analysis, although a future can be read
// only once. The first waiter takes the future out under the task mutex, stores a successful
// result in the shared state and then sets the done flag. Later callers skip the mutex once the
// flag is set; those already queued on it find the task gone and read the stored values. Failures
// store nothing, so such reads yield the same defaults.
AnalysisValues defaults() { return AnalysisValues{{}, {}, "auto", std::nullopt}; }

}  // namespace

PreAnalysisHandle::PreAnalysisHandle(std::future<pre_analysis::PreAnalysisResult> task)
    : state_(std::make_shared<State>()) {
  state_->task.emplace(std::move(task));
}

PreAnalysisHandle make_pre_analysis_handle(std::future<pre_analysis::PreAnalysisResult> task) {
  return PreAnalysisHandle(std::move(task));
}

AnalysisValues wait_for_pre_analysis(const PreAnalysisHandle& handle) {
  auto& state = *handle.state_;
  const auto read_kept = [&state] {
    AnalysisValues values;
    {
      std::shared_lock lock(state.glossary_lock);
      values.glossary = state.glossary;
    }
    {
      std::shared_lock lock(state.speakers_lock);
      values.speakers = state.speakers;
    }
    {
      std::shared_lock lock(state.language_lock);
      values.language = state.language.value_or("auto");
    }
    {
      std::shared_lock lock(state.summary_lock);
      values.content_summary = model::copy_content_summary(state.content_summary);
    }
    return values;
  };
  // The flag is set only after the values are stored, so a caller that sees it finds them
  // complete.
  if (state.done.load()) return read_kept();

  // Held across the blocking wait below, so concurrent callers cannot read the state before the
  // result is in it.
  std::lock_guard task_lock(state.task_mutex);
  if (!state.task) return read_kept();
  std::future<pre_analysis::PreAnalysisResult> task = std::move(*state.task);
  state.task.reset();

  pre_analysis::PreAnalysisResult result;
  try {
    // Rethrows whatever ended the task abnormally; an analysis that merely failed comes back as an
    // error value and is handled after this block.
    result = task.get();
  } catch (...) {
    logger::error(log_target, "[Sub:Glossary] Promise task failed: {}",
                  runtime::task_failure_text(std::current_exception()));
    state.done.store(true);
    return defaults();
  }
  if (!result) {
    logger::warn(log_target, "[Sub:Glossary] Pre-analysis failed: {}, continuing without glossary", result.error());
    state.done.store(true);
    return defaults();
  }
  logger::info(log_target, "[Sub:Glossary] Pre-analysis completed: {} terms, {} speakers", result->glossary.size(),
               result->speakers.size());
  {
    std::unique_lock lock(state.glossary_lock);
    state.glossary = result->glossary;
  }
  {
    std::unique_lock lock(state.speakers_lock);
    state.speakers = result->speakers;
  }
  {
    std::unique_lock lock(state.language_lock);
    state.language = result->primary_language;
  }
  {
    std::unique_lock lock(state.summary_lock);
    state.content_summary = model::copy_content_summary(result->content_summary);
  }
  state.done.store(true);
  // The state already holds its own copies, so the local result can be moved out.
  return AnalysisValues{std::move(result->glossary), std::move(result->speakers), std::move(result->primary_language),
                        std::move(result->content_summary)};
}

}  // namespace vexorant::commands::ai_subtitles
