// What is learned about the ffmpeg at hand is learned when the program starts, in the
// background at the lowest CPU priority, and kept in the user's cache folder alone; the
// next start, with another data folder, finds it there and converts its first recording
// by the model.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/child_processes.hpp"
#include "support/file_text.hpp"
#include "support/group_requests.hpp"
#include "support/media_makers.hpp"
#include "support/provider_session.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::commands::transcription_core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "gsk_model_fit_test_key";

std::vector<pid_t> tasks_of(pid_t process) {
  std::vector<pid_t> tasks;
  std::error_code gone;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(process) / "task", gone)) {
    tasks.push_back(static_cast<pid_t>(std::stol(entry.path().filename().string())));
  }
  return tasks;
}

// The idle learner gets no CPU while anything else runs, and the suite runs beside it: it
// is lifted to normal priority from outside (which only a privileged user may do), so that
// it ends within the test on a busy machine too.
void lift_to_normal_priority(pid_t program) {
  if (::geteuid() != 0) return;
  std::vector<pid_t> processes = test_support::running_children(program);
  processes.push_back(program);
  const sched_param none{};
  for (const pid_t process : processes) {
    for (const pid_t task : tasks_of(process)) {
      if (::sched_getscheduler(task) == SCHED_IDLE) {
        (void)::sched_setscheduler(task, SCHED_OTHER, &none);
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(task), 0);
      }
    }
  }
}

TEST(ModelFitHeadlessTest, AStartLearnsTheFitIntoTheCacheAloneAndTheNextStartConvertsByTheModel) {
  test_support::TempDir home;
  const fs::path cache = home.path() / "cache";
  const fs::path temp = home.path() / "temp";
  fs::create_directories(temp);
  const std::vector<std::string> environment{"XDG_CACHE_HOME=" + cache.string(), "TMPDIR=" + temp.string(),
                                             "VEXORANT_LOG=vexorant_lib=debug"};
  const fs::path fit_file = cache / "app.vexorant.desktop" / "loudness_model_fit.json";
  {
    test_support::HeadlessSession first(VEXORANT_BINARY, home.path() / "first", environment);
    ASSERT_TRUE(first.started());
    // No call at all: the start alone begins the probes, each ffmpeg of them at idle priority.
    std::optional<pid_t> probe;
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!(probe = test_support::child_running(first.pid(), "ffmpeg")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(probe.has_value()) << "no probe started";
    const int policy = ::sched_getscheduler(*probe);
    // Gone already is no answer either way: the next one is looked at.
    if (policy >= 0) {
      EXPECT_EQ(policy, SCHED_IDLE);
    }

    const auto learned_by = std::chrono::steady_clock::now() + 900s;
    while (!fs::exists(fit_file) && std::chrono::steady_clock::now() < learned_by) {
      lift_to_normal_priority(first.pid());
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(fs::exists(fit_file)) << "the fit was never learned";
    EXPECT_EQ(first.finish(), 0) << first.stderr_text();
  }
  EXPECT_EQ(test_support::file_mode(fit_file.parent_path()), 0700U);
  EXPECT_EQ(test_support::file_mode(fit_file), 0600U);
  // Nowhere else: not beside the database, nothing in the temporary folder.
  EXPECT_FALSE(fs::exists(home.path() / "first" / "app.vexorant.desktop" / "loudness_model_fit.json"));
  EXPECT_TRUE(fs::is_empty(temp)) << fs::directory_iterator(temp)->path();

  // Long enough to be cut into pieces.
  const fs::path talk = test_support::make_tone(home.path() / "talk.wav", 250.0, 16000);
  fakes::TranscriptionFake groq(fakes::TranscriptionApi::Groq, std::string(kKey));
  ASSERT_TRUE(groq.started());
  const fakes::Transcript spoken{.text = " A tone",
                                 .segments = std::vector<fakes::SpokenSegment>{{0.0, 1.5, " A tone"}},
                                 .words = std::vector<fakes::SpokenWord>{{" A", 0.0, 0.6}, {" tone", 0.7, 1.5}},
                                 .duration = 2.0};
  groq.answer_with([&groq, spoken](const fakes::RecordedRequest& request) { return groq.answer_to(request, spoken); });
  test_support::ProviderSession second(VEXORANT_BINARY, home.path() / "second",
                                       {test_support::provider_at("groq", groq, kKey)}, environment);
  ASSERT_TRUE(second.ready());
  const nlohmann::json group = second.run_group(
      test_support::media_group_request(talk, test_support::media_entry("transcribe", talk)), {"completed", "failed"});
  EXPECT_EQ(second.finish(), 0) << second.stderr_text();
  ASSERT_EQ(group["value"]["data"]["group"]["status"], "completed") << group.dump();
  const std::string log = second.stderr_text();
  // The first recording went to the model: nothing was learned again, and the fit was known.
  EXPECT_NE(log.find("Normalizing in "), std::string::npos) << log;
  EXPECT_EQ(log.find("was not shown to fit this ffmpeg"), std::string::npos) << log;
  EXPECT_EQ(log.find("The filter's model fits this ffmpeg"), std::string::npos) << log;
}

}  // namespace
}  // namespace vexorant::commands::transcription_core
