// Another process holds the database (a backup tool, a database browser) past the busy
// wait as a transcription moves on to its saving phase, through `vexorant --headless`: the
// page hears no progress of a phase before the row holds it, so while the lock is held no
// report of the phases that followed it arrives, and the last phase the page heard is the
// one the row keeps; the run still completes once the lock goes. The page reads the
// reports some time after they were told, so a report of an earlier phase may still come
// in while the lock is held: only a phase past the row's is one told too early.
#include <gtest/gtest.h>

#include <algorithm>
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
using test_support::OutsideLock;

constexpr std::string_view kProgressGroqKey = "gsk_progress_lock_key";
// The run's end is tried only once every report before it was stored or given up.
constexpr std::string_view kEndRetrying = "Could not store the completion yet, retrying";

// The phases of a transcription, in the order its run reports them.
constexpr std::string_view kPhaseOrder[] = {"converting",   "analyzing", "extracting",
                                            "transcribing", "saving",    "completed"};

// Where `phase` comes in the run; past the end when it is none of them.
std::size_t place_of(std::string_view phase) {
  return static_cast<std::size_t>(std::ranges::find(kPhaseOrder, phase) - std::begin(kPhaseOrder));
}

// The phases of the progress reports the page heard, in order.
std::vector<std::string> heard_phases(const test_support::HeadlessSession& app) {
  std::vector<std::string> phases;
  for (const auto& event : app.events()) {
    if (event["event"] == "ai-subtask:progress") phases.push_back(event["payload"].value("phase", ""));
  }
  return phases;
}

TEST(ProgressUnderLockHeadlessTest, NoProgressIsHeardBeforeTheRowHoldsItsPhase) {
  test_support::TempDir home;
  fakes::TranscriptionFake groq{fakes::TranscriptionApi::Groq, std::string(kProgressGroqKey)};
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " Hello there",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " Hello there"}},
                                 .words = std::vector<fakes::SpokenWord>{{" Hello", 0.0, 0.6}, {" there", 0.7, 1.5}},
                                 .duration = 2.0};
  // The reply waits for the test, so that the lock is taken before the run saves.
  groq.answer_with([&](const fakes::RecordedRequest& request) {
    fakes::Reply reply = groq.answer_to(request, spoken);
    for (fakes::Piece& piece : reply.body) piece.held = true;
    return reply;
  });
  const fs::path media = test_support::make_tone(home.path() / "talk.wav", 2.0, 16000);
  test_support::ProviderSession app(VEXORANT_BINARY, home.path(),
                                    {test_support::provider_at("groq", groq, kProgressGroqKey)});
  ASSERT_TRUE(app.ready());
  const std::string group =
      app.start_group(test_support::media_group_request(media, test_support::media_entry("transcribe", media)));
  ASSERT_FALSE(group.empty());
  ASSERT_TRUE(groq.server().wait_for_requests(1, test_support::kLoadedCeiling)) << "the transcription never asked";
  const std::string subtask = app.call("get_ai_task_group", {{"groupId", group}})["value"]["data"]["subtasks"][0]["id"];
  const std::string phase_sql = "SELECT phase FROM ai_subtasks WHERE id = '" + subtask + "'";

  {
    OutsideLock lock(home.path() / "app.vexorant.desktop" / "vexorant.db");
    groq.server().release();
    EXPECT_TRUE(test_support::wait_until([&app] {
      app.call("list_ai_task_groups");  // reads the events that came meanwhile
      return app.logged(kEndRetrying);
    }));
    // The saving and completed reports came while the lock was held: none was heard, and
    // whatever was heard by now names the phase the row holds or one the row held before.
    const std::string held = lock.value(phase_sql);
    EXPECT_NE(held, "saving");
    ASSERT_LT(place_of(held), std::size(kPhaseOrder)) << held;
    const std::vector<std::string> during = heard_phases(app);
    EXPECT_EQ(std::count(during.begin(), during.end(), "saving"), 0);
    for (std::size_t i = 0; i < during.size(); ++i) {
      if (during[i].empty()) continue;
      EXPECT_LE(place_of(during[i]), place_of(held)) << i << ": " << during[i];
    }
  }

  const nlohmann::json done = app.call_until_group_status(group, {"completed", "failed"});
  EXPECT_EQ(done["value"]["data"]["subtasks"][0]["status"], "completed") << done.dump();
  ASSERT_EQ(app.finish(), 0) << app.stderr_text();
  const std::vector<std::string> heard = heard_phases(app);
  ASSERT_FALSE(heard.empty());
  // What the page was last told of the phase is what the row holds.
  OutsideLock reader(home.path() / "app.vexorant.desktop" / "vexorant.db");
  EXPECT_EQ(reader.value(phase_sql), heard.back());
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
