// The data folder fills up while a translation runs, through `vexorant --headless`: the run
// fails, and neither its failure nor anything else can be stored, so the page is told of a
// failure the row does not hold. Once there is room again, in the same session, the row
// reads what the page was told, a retry of it runs, and a later translation on the same
// lane runs too.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/gemini_stream_fake.hpp"
#include "support/eventually.hpp"
#include "support/provider_session.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

namespace fs = std::filesystem;
using fakes::GeminiStreamFake;

constexpr std::string_view kGeminiKey = "AIza-unstored-failure";
constexpr std::string_view kModel = "gemini-2.5-flash-lite";

nlohmann::json translate_request(const fs::path& srt) {
  return {{"source_file", srt.string()},
          {"source_type", "subtitle"},
          {"subtasks",
           nlohmann::json::array(
               {{{"task_type", "translate"},
                 {"input", {{"type", "subtitle"}, {"srt_path", srt.string()}, {"source", {{"from", "user"}}}}},
                 {"options", {{"type", "translate"}, {"target_language", "zh"}, {"output_formats", {"srt"}}}}}})}};
}

fakes::Reply translation(bool held) {
  const nlohmann::json batch = nlohmann::json::array(
      {{{"start", 0}, {"end", 1.5}, {"text", "你好"}}, {{"start", 2}, {"end", 3.5}, {"text", "再见"}}});
  fakes::Reply reply =
      fakes::Reply::event_stream({fakes::Piece{GeminiStreamFake::event(GeminiStreamFake::chunk(batch.dump(), "STOP"))}});
  if (held) {
    for (fakes::Piece& piece : reply.body) piece.held = true;
  }
  return reply;
}

const nlohmann::json* event_of(const test_support::HeadlessSession& app, std::string_view name,
                               const std::string& subtask_id) {
  for (const auto& event : app.events()) {
    if (event["event"] == name && event["payload"].value("subtask_id", "") == subtask_id) return &event;
  }
  return nullptr;
}

TEST(UnstoredFailureHeadlessTest, IsStoredAsToldOnceThereIsRoomAndHoldsNothingThen) {
  test_support::TempDir home;
  const fs::path data = home.path() / "data";
  test_support::SmallDisk disk(data, 4096);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::vector<fs::path> sources;
  for (const char* name : {"first.srt", "second.srt"}) {
    sources.push_back(home.path() / name);
    std::ofstream(sources.back()) << "1\n00:00:00,000 --> 00:00:01,500\nhello\n\n"
                                     "2\n00:00:02,000 --> 00:00:03,500\ngoodbye\n\n";
  }
  GeminiStreamFake gemini{std::string(kGeminiKey)};
  ASSERT_TRUE(gemini.started());
  // The first run's reply waits until the disk is full; every later one comes at once.
  gemini.script(std::string(kModel), {translation(true), translation(false)});
  test_support::ProviderSession app(VEXORANT_BINARY, data, {test_support::provider_at("gemini", gemini, kGeminiKey)});
  ASSERT_TRUE(app.ready());

  const std::string first_group = app.start_group(translate_request(sources[0]));
  ASSERT_FALSE(first_group.empty());
  const std::string subtask =
      app.call("get_ai_task_group", {{"groupId", first_group}})["value"]["data"]["subtasks"][0]["id"];
  ASSERT_TRUE(gemini.server().wait_for_requests(1, test_support::kLoadedCeiling)) << "the translation never asked";
  ASSERT_TRUE(disk.fill());
  gemini.server().release();
  ASSERT_TRUE(test_support::wait_until([&] {
    app.call("list_ai_task_groups");  // reads the events that came meanwhile
    return event_of(app, "ai-subtask:failed", subtask) != nullptr;
  })) << "the run never told of its failure";
  const std::string told = (*event_of(app, "ai-subtask:failed", subtask))["payload"]["error"];
  EXPECT_NE(told.find("database or disk is full"), std::string::npos) << told;
  ASSERT_TRUE(app.logged("Failed to persist failed state")) << "the failure was stored: the disk did not fill";

  // Room again: the next pass finds the row the failure could not end.
  disk.free_up();
  const nlohmann::json pass = app.call("start_ai_scheduler");
  ASSERT_EQ(pass["ok"], true) << pass.dump();
  const nlohmann::json settled = app.call("get_ai_task_group", {{"groupId", first_group}})["value"]["data"];
  EXPECT_EQ(settled["subtasks"][0]["status"], "failed") << settled.dump();
  const nlohmann::json& stored = settled["subtasks"][0]["error"];
  EXPECT_EQ(stored.is_object() ? stored.value("message", "") : "", told) << settled.dump();
  EXPECT_EQ(settled["group"]["status"], "failed") << settled.dump();

  const nlohmann::json retried = app.call("retry_ai_subtask", {{"subtaskId", subtask}});
  ASSERT_EQ(retried["value"]["success"], true) << retried.dump();
  const nlohmann::json again = app.call_until_group_status(first_group, {"completed", "failed"});
  EXPECT_EQ(again["value"]["data"]["group"]["status"], "completed") << again.dump();

  const nlohmann::json later = app.run_group(translate_request(sources[1]), {"completed", "failed"});
  EXPECT_EQ(later["value"]["data"]["group"]["status"], "completed") << later.dump();
  EXPECT_EQ(gemini.requests().size(), 3U);
  EXPECT_EQ(app.finish(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
