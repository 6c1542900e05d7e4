// The run context of a subtask: progress payloads as the page receives them, their log
// lines, phase hand-over to the phase worker, stream chunks, and the latched cancel.
#include "commands/subtask_run/subtask_run_context.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/subtask_run/log_target.hpp"
#include "support/log_capture.hpp"

namespace vexorant::commands::subtask_run {
namespace {

using test_support::LogCapture;

// The phase passed here is the one already stored for the subtask, against which the context
// compares the first reported phase. The id has 16 characters because log lines show its first
// eight, 01234567, while payloads carry it whole.
model::SubTask running_subtask(std::optional<std::string> phase = std::nullopt) {
  model::SubTask subtask;
  subtask.id = "0123456789abcdef";
  subtask.group_id = "group-1";
  subtask.phase = std::move(phase);
  return subtask;
}

// Collects what the page would receive as "name payload" strings. Events are delivered
// asynchronously, so tests read them through sent(), which waits for delivery first.
class SubtaskRunContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::instance().clear();
    app_->events().listen([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mutex_);
      sent_.push_back(name + " " + payload);
    });
  }
  // The listener writes to mutex_ and sent_, which are declared after app_ and so destroyed before
  // it. Shutting the app down here ends delivery while both still exist.
  void TearDown() override { app_->shutdown(); }

  std::vector<std::string> sent() {
    // Flushed before the lock is taken: delivery needs mutex_ itself, so waiting for it with the
    // lock held would never end.
    app_->events().flush();
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void clear_sent() {
    app_->events().flush();
    std::lock_guard lock(mutex_);
    sent_.clear();
  }
  std::vector<std::string> log() const { return LogCapture::instance().lines(log_target); }

  // Every phase queued so far, once the context has let its sender go; each report is
  // told as the phase worker tells it.
  static std::vector<std::string> drain(PhaseReceiver& receiver) {
    std::vector<std::string> phases;
    // Ends when the queue is empty and the sender is gone, so the context must be destroyed before
    // this is called. A report without a phase repeats a known one and just has its progress to
    // announce.
    while (auto report = receiver.receive()) {
      if (report->phase) phases.push_back(*report->phase);
      if (report->announce) report->announce();
    }
    return phases;
  }

  shell::AppHandle app_ = std::make_shared<shell::App>("app.vexorant.test");
  std::pair<runtime::CancelSender, runtime::CancelReceiver> cancel_ = runtime::cancel_channel();
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

struct ProgressCase {
  const char* name;
  std::optional<float> progress;
  std::optional<std::string> label;
  std::optional<std::uint32_t> current_step;
  std::optional<std::uint32_t> total_steps;
  const char* payload_tail;  // from "phase_label" on
  const char* log_suffix;
};

// Covers the number formats. 0.3f widens to 0.30000001192092896 in the payload but logs as 30%.
// JSON has no NaN or infinity, so both become null there while the log line names them. A step of
// 0 stays 0 and is not treated as missing.
const ProgressCase kProgressCases[] = {
    {"SinglePrecisionWidened", 0.3f, "phases.transcribing", 2, 5,
     R"("phase_label":"phases.transcribing","progress":0.30000001192092896,"subtask_id":"0123456789abcdef","total_steps":5})",
     " (30%)"},
    {"Nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     R"("phase_label":null,"progress":null,"subtask_id":"0123456789abcdef","total_steps":null})", ""},
    {"Whole", 1.0f, std::nullopt, std::nullopt, std::nullopt,
     R"("phase_label":null,"progress":1.0,"subtask_id":"0123456789abcdef","total_steps":null})", " (100%)"},
    {"NotANumber", std::numeric_limits<float>::quiet_NaN(), std::nullopt, 0, 0,
     R"("phase_label":null,"progress":null,"subtask_id":"0123456789abcdef","total_steps":0})", " (nan%)"},
    {"Infinite", std::numeric_limits<float>::infinity(), std::nullopt, std::nullopt, std::nullopt,
     R"("phase_label":null,"progress":null,"subtask_id":"0123456789abcdef","total_steps":null})", " (inf%)"},
};

TEST_F(SubtaskRunContextTest, ProgressPayloadsAndLogLinesByteForByte) {
  SubtaskRunContext context(app_, running_subtask(), cancel_.second, std::nullopt);
  for (const ProgressCase& c : kProgressCases) {
    SCOPED_TRACE(c.name);
    LogCapture::instance().clear();
    clear_sent();
    context.emit_subtask_progress("transcribing", "Working", c.progress, c.label, c.current_step, c.total_steps);
    // Keys are sorted, so current_step opens the payload, ahead of the part the table holds; it is
    // written here as a number or null.
    const std::string current = c.current_step ? std::to_string(*c.current_step) : "null";
    EXPECT_EQ(sent(), std::vector<std::string>{"ai-subtask:progress {\"current_step\":" + current +
                                               R"(,"group_id":"group-1","message":"Working","phase":"transcribing",)" +
                                               c.payload_tail});
    // Without a phase worker nothing is said about the phase.
    EXPECT_EQ(log(),
              std::vector<std::string>{std::string("DEBUG [Sub:Task 01234567] transcribing - Working") + c.log_suffix});
  }
}

TEST_F(SubtaskRunContextTest, AChangedPhaseIsHandedOverOnceAndTheStoredPhaseIsNotRepeated) {
  auto [sender, receiver] = phase_channel();
  {
    // The inner block destroys the context, and with it the sender, which lets drain() finish. Of
    // the four reports, the first matches the stored phase and the third repeats the second, so
    // two phases are handed over.
    SubtaskRunContext context(app_, running_subtask("preparing"), cancel_.second, std::move(sender));
    for (const char* phase : {"preparing", "transcribing", "transcribing", "refining"}) {
      context.emit_subtask_progress(phase, "step");
    }
  }
  // Nothing is told before the worker has stored its phase.
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(drain(receiver), (std::vector<std::string>{"transcribing", "refining"}));
  // Each report still produces its own progress event, including the two whose phase was not
  // handed over.
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(SubtaskRunContextTest, APhaseTheEndedWorkerMissedIsTriedAgainOnTheNextReport) {
  // Held in an optional so that reset() can destroy the receiver, as an ended worker would, after
  // the sender has moved into the context.
  auto channel = std::make_optional(phase_channel());
  SubtaskRunContext context(app_, running_subtask(), cancel_.second, std::move(channel->first));
  channel.reset();
  context.emit_subtask_progress("transcribing", "a");
  context.emit_subtask_progress("transcribing", "b");
  const std::string skipped =
      "DEBUG [Sub:Task 01234567] Phase persistence worker unavailable, skipped phase transcribing";
  // The second skip line is the point: had the first attempt been noted as done, the repeated
  // phase would have been passed over silently.
  EXPECT_EQ(log(), (std::vector<std::string>{"DEBUG [Sub:Task 01234567] transcribing - a", skipped,
                                             "DEBUG [Sub:Task 01234567] transcribing - b", skipped}));
  // With no worker to announce them, the context sends both progress events itself.
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(SubtaskRunContextTest, ErrorsAreLoggedOnlyAndStreamChunksCarryTheirMetadataOrNull) {
  SubtaskRunContext context(app_, running_subtask(), cancel_.second, std::nullopt);
  context.log_subtask_error("model refused");
  context.emit_subtask_stream_chunk("refine_start", "Hello");
  context.emit_subtask_stream_chunk("token_count", "", nlohmann::json{{"tokens", 12}});
  EXPECT_EQ(log(), std::vector<std::string>{"ERROR [Sub:Task 01234567] Error: model refused"});
  // Two events for three calls: the error reached the log but not the page.
  EXPECT_EQ(
      sent(),
      (std::vector<std::string>{
          R"(ai-subtask:stream-chunk {"chunk_type":"refine_start","content":"Hello","group_id":"group-1","metadata":null,"subtask_id":"0123456789abcdef"})",
          R"(ai-subtask:stream-chunk {"chunk_type":"token_count","content":"","group_id":"group-1","metadata":{"tokens":12},"subtask_id":"0123456789abcdef"})"}));
}

TEST_F(SubtaskRunContextTest, ACancelSeenOnceStaysSeenForEveryWorkerWhileTheRunsOwnCheckConsumes) {
  auto& [sender, run_receiver] = cancel_;
  sender.send();
  SubtaskRunContext context(app_, running_subtask(), run_receiver, std::nullopt);
  // A signal from before the context is the run's own to see.
  EXPECT_FALSE(context.is_cancel_requested());
  EXPECT_TRUE(run_receiver.check());
  EXPECT_FALSE(run_receiver.check());

  sender.send();
  // The first check consumes the context's signal and remembers it, so later workers see it as
  // well.
  for (int worker = 0; worker < 3; ++worker) EXPECT_TRUE(context.is_cancel_requested()) << worker;
  EXPECT_TRUE(context.cancel_token().stop_requested());
  // The context reads through its own copy of the receiver, so its checks did not use up the
  // signal meant for the run.
  EXPECT_TRUE(run_receiver.check());
  EXPECT_FALSE(run_receiver.check());
}

}  // namespace
}  // namespace vexorant::commands::subtask_run
