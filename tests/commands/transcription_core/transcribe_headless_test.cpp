// A transcribe subtask through `vexorant --headless`: the scheduler claims it, the media
// is converted and sent to a loopback Groq, and the subtitle files land beside the input.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "media_fixtures.hpp"
#include "support/headless_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

// Runs one subtask of the given request entry on a 2-second tone against a loopback Groq
// and returns the group as the page reads it at the end.
nlohmann::json run_one_subtask(const test_support::TempDir& home, const std::filesystem::path& tone,
                               const nlohmann::json& subtask_entry, fakes::TranscriptionFake& groq) {
  test_support::HeadlessSession app(VEXORANT_BINARY, home.path(),
                                    {std::string(groq.base_url_variable()) + "=" + groq.base_url()});
  EXPECT_TRUE(app.started());
  const nlohmann::json saved =
      app.call_when_database_ready("save_api_key", {{"provider", "groq"}, {"key", "gsk_headless_test_key"}});
  EXPECT_EQ(saved.value("ok", false), true) << saved.dump();
  const nlohmann::json request = {
      {"source_file", tone.string()}, {"source_type", "media"}, {"subtasks", {subtask_entry}}};
  const nlohmann::json created = app.call("create_ai_task_group", {{"req", request}});
  EXPECT_EQ(created.value("ok", false), true) << created.dump();
  const std::string group_id = created["value"]["data"]["group"]["id"];
  EXPECT_EQ(app.call("start_ai_scheduler").value("ok", false), true);
  const nlohmann::json group = app.call_until_group_status(group_id, {"completed", "failed"});
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
  return group;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Refinement, glossary and speakers off: the pipeline needs the speech service alone.
TEST(TranscribeHeadlessTest, ASpeechOnlyTranscribeAndRefineRunCompletes) {
  test_support::TempDir home;
  const auto tone = testing::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_headless_test_key");
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " Good morning",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Good morning"}},
                                 .words = std::vector<fakes::SpokenWord>{{" Good", 0.0, 0.6}, {" morning", 0.7, 1.5}},
                                 .duration = 2.0};
  groq.answer_with([&](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });
  const nlohmann::json entry = {{"task_type", "transcribe_with_refine"},
                                {"input", {{"type", "media"}, {"path", tone.string()}}},
                                {"options",
                                 {{"type", "transcribe_with_refine"},
                                  {"refinement_mode", "none"},
                                  {"glossary_mode", "off"},
                                  {"enable_speakers", false}}}};
  const nlohmann::json group = run_one_subtask(home, tone, entry, groq);
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();
  EXPECT_NE(file_text(subtask["output"]["srt_path"]).find("Good morning"), std::string::npos);
}

TEST(TranscribeHeadlessTest, ASubtaskRunsFromMediaToSubtitleFiles) {
  test_support::TempDir home;
  const auto tone = testing::make_tone(home.path() / "talk.wav", 2.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, "gsk_headless_test_key");
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " Hello there",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Hello there"}},
                                 .words = std::vector<fakes::SpokenWord>{{" Hello", 0.0, 0.6}, {" there", 0.7, 1.5}},
                                 .duration = 2.0};
  groq.answer_with([&](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });
  const nlohmann::json entry = {{"task_type", "transcribe"}, {"input", {{"type", "media"}, {"path", tone.string()}}}};
  const nlohmann::json group = run_one_subtask(home, tone, entry, groq);
  const nlohmann::json& subtask = group["value"]["data"]["subtasks"][0];
  ASSERT_EQ(subtask["status"], "completed") << group.dump();
  const std::string srt = subtask["output"]["srt_path"];
  EXPECT_EQ(std::filesystem::path(srt).parent_path(), home.path());
  EXPECT_NE(file_text(srt).find("Hello there"), std::string::npos) << file_text(srt);
  EXPECT_TRUE(std::filesystem::exists(subtask["output"]["verbose_json_path"].get<std::string>()));
  EXPECT_FALSE(groq.requests().empty());
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
