// Another process holds the database (a backup tool, a database browser) past the busy
// wait while a subtask finishes, through `vexorant --headless`: the completion is not
// announced before its row reads "completed", it is stored once the lock goes, and the
// next subtask waiting for the same resource lane then runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/eventually.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/outside_lock.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kLockGroqKey = "gsk_outside_lock_key";
constexpr std::string_view kRetryLine = "Could not store the completion yet, retrying";

using test_support::OutsideLock;

bool has_event(const test_support::HeadlessSession& app, std::string_view name, const std::string& subtask_id) {
  for (const auto& event : app.events()) {
    if (event["event"] == name && event["payload"].value("subtask_id", "") == subtask_id) return true;
  }
  return false;
}

nlohmann::json transcribe_request(const fs::path& media) {
  return test_support::media_group_request(media, test_support::media_entry("transcribe", media));
}

// Two transcriptions share the speech lane. The speech service writes nothing to the
// database while it works, so the outside lock meets the run only at its end.
TEST(OutsideLockHeadlessTest, ACompletionIsAnnouncedOnlyOnceStoredAndFreesItsLaneThen) {
  test_support::TempDir home;
  fakes::TranscriptionFake groq{fakes::TranscriptionApi::Groq, std::string(kLockGroqKey)};
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " Hello there",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Hello there"}},
                                 .words = std::vector<fakes::SpokenWord>{{" Hello", 0.0, 0.6}, {" there", 0.7, 1.5}},
                                 .duration = 2.0};
  // The first run's reply waits for the test, so that the lock is taken before the run
  // ends; the second one's comes at once.
  std::atomic<int> asked{0};
  groq.answer_with([&](const fakes::RecordedRequest& request) {
    fakes::Reply reply = groq.answer_to(request, spoken);
    if (asked.fetch_add(1) == 0) {
      for (fakes::Piece& piece : reply.body) piece.held = true;
    }
    return reply;
  });
  const std::vector<fs::path> media = {test_support::make_tone(home.path() / "first.wav", 2.0, 16000),
                                       test_support::make_tone(home.path() / "second.wav", 2.0, 16000)};
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, kLockGroqKey)});
  ASSERT_TRUE(app.ready());

  const std::string first_group = app.start_group(transcribe_request(media[0]));
  ASSERT_FALSE(first_group.empty());
  ASSERT_TRUE(groq.server().wait_for_requests(1, test_support::kLoadedCeiling))
      << "the first transcription never asked";
  const std::string second_group = app.start_group(transcribe_request(media[1]));
  ASSERT_FALSE(second_group.empty());
  const std::string first_subtask =
      app.call("get_ai_task_group", {{"groupId", first_group}})["value"]["data"]["subtasks"][0]["id"];

  {
    OutsideLock lock(home.path() / "app.vexorant.desktop" / "vexorant.db");
    groq.server().release();
    // The run's completion write meets the lock, waits out the busy time and is refused;
    // the old road then announced the completion all the same.
    test_support::wait_until([&] {
      app.call("list_ai_task_groups");  // reads the events that came meanwhile
      return app.logged(kRetryLine) || has_event(app, "ai-subtask:completed", first_subtask);
    });
    EXPECT_TRUE(app.logged(kRetryLine));
    EXPECT_FALSE(has_event(app, "ai-subtask:completed", first_subtask));
    EXPECT_FALSE(has_event(app, "ai-subtitles:subtask-completed", first_subtask));
    EXPECT_EQ(lock.value("SELECT status FROM ai_subtasks WHERE id = '" + first_subtask + "'"), "processing");
    EXPECT_EQ(lock.value("SELECT group_concat(status) FROM ai_subtasks WHERE status = 'pending'"), "pending");
    EXPECT_EQ(groq.requests().size(), 1U) << "the lane was freed before the row left processing";
  }

  const nlohmann::json first = app.call_until_group_status(first_group, {"completed", "failed"});
  EXPECT_EQ(first["value"]["data"]["group"]["status"], "completed") << first.dump();
  EXPECT_EQ(first["value"]["data"]["subtasks"][0]["status"], "completed") << first.dump();
  // The event follows the group's roll-up, which the answer above may have read first.
  EXPECT_TRUE(test_support::wait_until([&] {
    app.call("list_ai_task_groups");  // reads the events that came meanwhile
    return has_event(app, "ai-subtask:completed", first_subtask);
  }));
  const nlohmann::json second = app.call_until_group_status(second_group, {"completed", "failed"});
  EXPECT_EQ(second["value"]["data"]["group"]["status"], "completed") << second.dump();
  EXPECT_EQ(groq.requests().size(), 2U);
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
