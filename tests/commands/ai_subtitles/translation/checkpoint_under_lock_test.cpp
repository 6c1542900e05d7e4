// Another process holds the database past its busy wait (a backup tool, a database
// browser) while a translation stores its checkpoint after a batch: the write is tried
// again, as many times as the lock lasts, until the lock goes and the run ends well, its
// batch kept, instead of failing with "database is locked" and losing what the model
// already answered. A cancel that comes while it waits ends the run as cancelled.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "commands/ai_subtitles/store/gemini_model_fixture.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "commands/ai_subtitles/store/task_store_fixture.hpp"
#include "commands/ai_subtitles/translation/chunked_translation.hpp"
#include "database/init_database.hpp"
#include "database/pool.hpp"
#include "json/io.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/outside_lock.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;
using test_support::OutsideLock;
using testing::GeminiModelFixture;

constexpr std::string_view kRetrying = "WARN [Sub:Task sub-tran] Could not store the translation checkpoint yet";
const std::string kLockedSubtask = "sub-translate";
const std::vector<model::SubtitleSegment> kLockedCues = {{0.0, 1.5, "Hello there"}};

class CheckpointUnderLockTest : public testing::TaskStoreTest {
 protected:
  void SetUp() override {
    TaskStoreTest::SetUp();
    model_.start(dir_.path(), pool());
    insert_group("g-1");
    insert_subtask(kLockedSubtask, "g-1", "processing", 1, "translate");
    subtask_.id = kLockedSubtask;
    subtask_.group_id = "g-1";
    const std::vector<model::SubtitleSegment> translated = {{0.0, 1.5, "你好"}};
    for (const char* name : {"gemini-2.5-flash-lite", "gemini-2.5-flash"}) {
      model_.gemini().server().route("POST", fakes::GeminiStreamFake::stream_path(name),
                                     [translated](const fakes::RecordedRequest&) {
                                       return GeminiModelFixture::answer(json::write_text(translated));
                                     });
    }
  }

  std::filesystem::path database_file() const { return dir_.path() / database::database_file_name; }

  // Waits (at most a generous while, for a loaded machine) until the checkpoint's first
  // try has been refused.
  // The busy wait of each try, as the pool sets it on every connection.
  static std::chrono::milliseconds busy_wait() {
    const std::string_view pragma = database::connection_pragmas[0];
    EXPECT_TRUE(pragma.starts_with("PRAGMA busy_timeout = ")) << pragma;
    return std::chrono::milliseconds(std::stoi(std::string(pragma.substr(pragma.rfind(' ') + 1))));
  }

  static bool refused() {
    const auto deadline = std::chrono::steady_clock::now() + test_support::kLoadedCeiling;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : LogCapture::instance().lines(log_target)) {
        if (line.starts_with(kRetrying)) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  GeminiModelFixture model_;
  model::SubTask subtask_;
  runtime::CancelReceiver cancel_;
};

TEST_F(CheckpointUnderLockTest, TheCheckpointWaitsForTheLockAndTheRunEndsWell) {
  OutsideLock lock(database_file());
  std::atomic<bool> was_refused{false};
  std::thread releaser([&] {
    was_refused = refused();
    // Held on after the first refusal for two more busy waits, each after the pause
    // between tries (1 s), and a little more: the lock meets three tries or more, so a
    // write that gave up after its second would lose the checkpoint. The hold sets only
    // how many tries meet the lock; on a slower machine fewer do, and the run still ends
    // well.
    std::this_thread::sleep_for(2 * (busy_wait() + 1s) + 3s);
    lock.release();
  });
  subtask_run::SubtaskRunContext context(app_, subtask_, cancel_, std::nullopt);
  const auto result = run_chunked_translation(manager(), context, kLockedSubtask, kLockedCues, "zh", model_.env());
  releaser.join();
  EXPECT_TRUE(was_refused) << "the checkpoint never met the lock";
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->cues.size(), 1U);
  EXPECT_EQ(result->cues[0].text, "你好");
  auto stored =
      model::deserialize_translation_progress(text("SELECT output FROM ai_subtasks WHERE id = 'sub-translate'"));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(stored->completed_batches, 1U);
}

TEST_F(CheckpointUnderLockTest, ACancelWhileTheCheckpointWaitsEndsTheRunCancelled) {
  OutsideLock lock(database_file());
  std::stop_source cancel;
  std::thread canceller([&] {
    EXPECT_TRUE(refused()) << "the checkpoint never met the lock";
    cancel.request_stop();
  });
  ModelCallEnv env = model_.env();
  env.stop = cancel.get_token();
  subtask_run::SubtaskRunContext context(app_, subtask_, cancel_, std::nullopt);
  const auto result = run_chunked_translation(manager(), context, kLockedSubtask, kLockedCues, "zh", env);
  canceller.join();
  lock.release();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cancelled");
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
