// The pending pre-analysis of a run: one waiter takes and awaits the task, keeps a
// successful result for later waiters, and turns a failed or broken task into defaults.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/ai_subtitles/pipeline/pre_analysis_handle.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using test_support::LogCapture;

// Each test drives a std::promise by hand and reads the outcome through wait_for_pre_analysis, so
// it decides how and when the task ends without running an analysis. The table test waits on a
// handle and then on its copy and compares both results with one expected value. The thread test
// lets two waiters race for the same handle. Both count lines in the shared log capture, so they
// clear it before they wait.
model::PreAnalysisOutput analysis() {
  return model::PreAnalysisOutput{
      {{"g-1", "Kubernetes", "Kubernetes", true, "orchestrator"}},
      {{"s-1", "Speaker 1", "calm male voice", "host", "male", std::nullopt}},
      "en",
      {0, 1},
      model::ContentSummary{"talk", "ops", std::nullopt, {"clusters"}},
  };
}

// A task that gives no analysis yields empty lists, no summary and the language "auto". An
// analysis that names no language keeps its empty string instead, so the two outcomes stay
// distinguishable.
const AnalysisValues kDefaults{{}, {}, "auto", std::nullopt};

struct TaskEnd {
  std::string name;
  std::function<void(std::promise<pre_analysis::PreAnalysisResult>&)> finish;
  AnalysisValues expected;
  std::string log_prefix;
};

TEST(PreAnalysisHandle, TheFirstWaiterDecidesWhatEveryLaterWaiterReads) {
  const AnalysisValues found{analysis().glossary, analysis().speakers, "en", analysis().content_summary};
  const TaskEnd cases[] = {
      {"an analysis", [](auto& p) { p.set_value(analysis()); }, found,
       "INFO [Sub:Glossary] Pre-analysis completed: 1 terms, 1 speakers"},
      {"an analysis that names no language",
       [](auto& p) {
         auto output = analysis();
         output.primary_language = "";
         p.set_value(output);
       },
       AnalysisValues{found.glossary, found.speakers, "", found.content_summary},
       "INFO [Sub:Glossary] Pre-analysis completed: 1 terms, 1 speakers"},
      {"an error", [](auto& p) { p.set_value(std::unexpected(std::string("All 2 models failed"))); }, kDefaults,
       "WARN [Sub:Glossary] Pre-analysis failed: All 2 models failed, continuing without glossary"},
      {"a task that broke off", [](auto& p) { p = std::promise<pre_analysis::PreAnalysisResult>(); }, kDefaults,
       "ERROR [Sub:Glossary] Promise task failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    std::promise<pre_analysis::PreAnalysisResult> task;
    const PreAnalysisHandle handle = make_pre_analysis_handle(task.get_future());
    // The copy is made before the task ends, so equal results mean that both handles share one
    // state. The future itself can be read just once.
    const PreAnalysisHandle copy = handle;
    // This must come before the first wait, which would otherwise block this thread for ever. In
    // the broken case, assigning a new promise abandons the old shared state, and the future then
    // throws broken_promise.
    c.finish(task);

    EXPECT_EQ(wait_for_pre_analysis(handle), c.expected);
    EXPECT_EQ(wait_for_pre_analysis(copy), c.expected);
    const auto lines = LogCapture::instance().lines(log_target);
    ASSERT_EQ(lines.size(), 1u);  // the later waiter reads the kept values silently
    EXPECT_TRUE(lines[0].starts_with(c.log_prefix)) << lines[0];
  }
}

TEST(PreAnalysisHandle, ASecondWaiterWaitsForTheFirstOne) {
  LogCapture::instance().clear();
  std::promise<pre_analysis::PreAnalysisResult> task;
  const PreAnalysisHandle handle = make_pre_analysis_handle(task.get_future());
  AnalysisValues first;
  AnalysisValues second;
  std::thread a([&] { first = wait_for_pre_analysis(handle); });
  std::thread b([&] { second = wait_for_pre_analysis(handle); });
  // The value is set after both threads have started, so a waiter may be blocked already or may
  // arrive later. Either order has to give the same result.
  task.set_value(analysis());
  a.join();
  b.join();
  EXPECT_EQ(first.glossary, analysis().glossary);
  EXPECT_EQ(first, second);
  EXPECT_EQ(LogCapture::instance().lines(log_target).size(), 1u);
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
