// The "analyzing" phase: its report and cancellation check, the values with and without
// a pre-analysis, and what reaches the database.
#include <gtest/gtest.h>

#include <future>

#include "commands/ai_subtitles/pipeline/analysis_step.hpp"
#include "commands/ai_subtitles/pipeline/pipeline_fixture.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using testing::kPipelineGroup;

// The result is set before the handle exists, so the step never really waits and its duration logs
// as "0.0s". The promise may go out of scope here because the future keeps the shared state, with
// the value in it, alive.
PreAnalysisHandle finished(pre_analysis::PreAnalysisResult result) {
  std::promise<pre_analysis::PreAnalysisResult> task;
  task.set_value(std::move(result));
  return make_pre_analysis_handle(task.get_future());
}

model::PreAnalysisOutput output(std::vector<model::GlossaryItem> glossary,
                                std::vector<model::SpeakerProfile> speakers) {
  // The language is "ja" whatever lists are passed, so a "ja" in the values of a run given another
  // language can only have come from the pre-analysis.
  return model::PreAnalysisOutput{std::move(glossary), std::move(speakers), "ja", {0}, std::nullopt};
}

class AnalysisStepTest : public testing::PipelineTest {
 protected:
  void SetUp() override {
    PipelineTest::SetUp();
    insert_group(kPipelineGroup);
  }
  // The default "de" appears in no expected result: a case that gets "ja" or "auto" back shows
  // that the language passed in was replaced.
  std::expected<AnalysisValues, std::string> run(const std::optional<PreAnalysisHandle>& handle,
                                                 const std::string& language = "de") {
    return run_analysis_step(handle, language, kPipelineGroup, app_, context(), services());
  }
  // Glossary terms first, speaker profiles second, in one string: "0/1" is no term and one
  // speaker.
  std::string rows() {
    return text("SELECT (SELECT count(*) FROM ai_glossary_terms) || '/' || (SELECT count(*) FROM ai_speaker_profiles)");
  }
};

TEST_F(AnalysisStepTest, WithoutAPreAnalysisTheOptionsLanguageStands) {
  auto values = run(std::nullopt, "ja");
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (AnalysisValues{{}, {}, "ja", std::nullopt}));
  EXPECT_EQ(rows(), "0/0");
  // Without a handle the step is silent in the log, though it still sends its progress report,
  // checked below.
  for (const auto& line : log()) EXPECT_EQ(line.find("[Sub:Analyze]"), std::string::npos) << line;

  const auto reports = progress();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["phase"], "analyzing");
  EXPECT_EQ(reports[0]["message"], "Analyzing terminology and speakers...");
  EXPECT_FLOAT_EQ(reports[0]["progress"].get<float>(), 0.5F);
  EXPECT_EQ(reports[0]["phase_label"], "phases.analyzing");
  EXPECT_TRUE(reports[0]["current_step"].is_null());
}

struct StorageCase {
  std::string name;
  pre_analysis::PreAnalysisResult result;
  std::string language;
  std::string rows;
  bool completed_line;
};

TEST_F(AnalysisStepTest, StoresWhatThePreAnalysisFound) {
  const model::GlossaryItem term{"1d3c0000-0000-4000-8000-000000000001", "Kubernetes", "Kubernetes", true,
                                 std::nullopt};
  const model::SpeakerProfile speaker{
      "1d3c0000-0000-4000-8000-000000000002", "Speaker 1", "calm", std::nullopt, std::nullopt, std::nullopt};
  // A failed pre-analysis is not a failed step: the values still arrive, with "auto" as the
  // language rather than the "de" passed in, and nothing is stored. The completed line is expected
  // only where at least one row is written.
  const StorageCase cases[] = {
      {"terms and speakers", output({term}, {speaker}), "ja", "1/1", true},
      {"a speaker alone", output({}, {speaker}), "ja", "0/1", true},
      {"nothing found", output({}, {}), "ja", "0/0", false},
      {"a failed analysis", std::unexpected(std::string("All 2 models in pre-analysis chain failed:\n  - x")), "auto",
       "0/0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, the same row ids and one log. Without emptying all three, the
    // first case's rows would count in the next, and its completed line would still be found in
    // the cases that expect none.
    exec("DELETE FROM ai_glossary_terms");
    exec("DELETE FROM ai_speaker_profiles");
    test_support::LogCapture::instance().clear();
    auto values = run(finished(c.result));
    ASSERT_TRUE(values.has_value()) << values.error();
    EXPECT_EQ(values->language, c.language);
    EXPECT_EQ(rows(), c.rows);
    EXPECT_EQ(logged("INFO [Sub:Analyze] ✓ Completed in 0.0s"), c.completed_line);
  }
}

TEST_F(AnalysisStepTest, ACancelSeenAtThePhaseEndsTheRun) {
  // The cancel is sent before the step starts and the analysis is already finished, so the error
  // can only come from the step's own check. The single report shows that the phase is announced
  // before that check.
  cancel();
  auto values = run(finished(output({}, {})));
  ASSERT_FALSE(values.has_value());
  EXPECT_EQ(values.error(), "Cancelled");
  EXPECT_EQ(progress().size(), 1u);
}

// Runs without the fixture, which would store a database for the process. An empty result never
// asks for one and succeeds; a single glossary term is enough to need it, and then the step fails
// instead of dropping the term.
TEST(AnalysisStepWithoutDatabase, FailsOnlyWhenThereIsSomethingToStore) {
  auto app = std::make_shared<shell::App>("app.vexorant.test");
  model::SubTask subtask;
  subtask.id = "s";
  subtask.group_id = "g";
  auto cancel = runtime::cancel_channel();
  subtask_run::SubtaskRunContext context(app, subtask, cancel.second, std::nullopt);

  auto nothing = run_analysis_step(finished(output({}, {})), "auto", "g", app, context);
  EXPECT_TRUE(nothing.has_value());
  auto terms =
      run_analysis_step(finished(output({{"t", "a", "b", false, std::nullopt}}, {})), "auto", "g", app, context);
  ASSERT_FALSE(terms.has_value());
  EXPECT_EQ(terms.error(), "Failed to get database: Database not initialized");
  app->shutdown();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
