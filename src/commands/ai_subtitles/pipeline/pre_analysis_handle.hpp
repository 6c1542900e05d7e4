// The pending audio pre-analysis of one run. The upload stage starts the analysis in the
// background and hands this handle on; the first waiter takes the task out, waits for it
// and keeps a successful result, and every later waiter reads what was kept.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "commands/ai_subtitles/pipeline/pipeline_records.hpp"
#include "commands/pre_analysis/analysis_request.hpp"

namespace vexorant::commands::ai_subtitles {

class PreAnalysisHandle {
 public:
  // Copies share one state.
  explicit PreAnalysisHandle(std::future<pre_analysis::PreAnalysisResult> task);

 private:
  friend AnalysisValues wait_for_pre_analysis(const PreAnalysisHandle& handle);

  struct State {
    std::mutex task_mutex;  // held by the first waiter until the values are kept
    std::optional<std::future<pre_analysis::PreAnalysisResult>> task;
    std::atomic<bool> done{false};
    std::shared_mutex glossary_lock;
    std::vector<model::GlossaryItem> glossary;
    std::shared_mutex speakers_lock;
    std::vector<model::SpeakerProfile> speakers;
    std::shared_mutex language_lock;
    std::optional<std::string> language;
    std::shared_mutex summary_lock;
    std::optional<model::ContentSummary> content_summary;
  };
  std::shared_ptr<State> state_;
};

PreAnalysisHandle make_pre_analysis_handle(std::future<pre_analysis::PreAnalysisResult> task);

// Never fails. A failed or abnormally ended analysis is logged and gives empty lists,
// the language "auto" and no summary, to this waiter and every later one.
AnalysisValues wait_for_pre_analysis(const PreAnalysisHandle& handle);

}  // namespace vexorant::commands::ai_subtitles
