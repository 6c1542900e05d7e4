// A plain transcription through `vexorant --headless` run as a user held by a process
// limit (RLIMIT_NPROC, set with prlimit; root is not held by it, so the program runs as
// an unused user id through setpriv): a little above the threads the idle program holds,
// some thread or child of the run cannot be started. Wherever that falls (a command's
// worker, the run, a probe, the conversion's workers, a request), the run fails at once
// with the system's reason, or the call is refused with it; it never stays "processing".
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/transcription_fake.hpp"
#include "support/group_requests.hpp"
#include "support/headless_session.hpp"
#include "support/media_makers.hpp"
#include "support/other_user.hpp"
#include "support/provider_session.hpp"

namespace vexorant::commands::ai_subtitles {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view kLimitGroqKey = "gsk_process_limit_key";
// What the system says of a thread or a process it refuses.
constexpr std::string_view kRefused = "Resource temporarily unavailable";

// `program` as the unused user, that user's tasks (threads and processes) limited to
// `tasks`; only the program counts against the limit, as no account has that id.
std::vector<std::string> as_user(const fs::path& program, int tasks) {
  const std::string user = std::to_string(test_support::unused_user_id());
  return {"--nproc=" + std::to_string(tasks), "/usr/bin/setpriv", "--reuid=" + user, "--regid=" + user,
          "--clear-groups", program.string(), "--headless"};
}

int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return 0;
}

TEST(ProcessLimitHeadlessTest, ATranscriptionThatCannotStartAThreadOrAProcessFailsAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user takes root";
  if (!fs::exists("/usr/bin/prlimit") || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "no prlimit or setpriv";
  // The user reaches nothing under a private checkout or temporary folder: the program, its
  // sidecars, the media and the data folders are all in a folder of the test's own.
  test_support::ReachableFolder home;
  if (!home.made()) GTEST_SKIP() << home.reason();
  const fs::path program = test_support::copy_program(VEXORANT_BINARY, home.path());
  ASSERT_FALSE(program.empty());
  const fs::path media = home.path() / "media";
  fs::create_directories(media);
  const fs::path tone = test_support::make_tone(media / "talk.wav", 30.0, 16000);
  ASSERT_TRUE(test_support::give_to_unused_user(media));
  fakes::TranscriptionFake groq{fakes::TranscriptionApi::Groq, std::string(kLimitGroqKey)};
  ASSERT_TRUE(groq.started());
  groq.answer_with([&groq](const fakes::RecordedRequest& request) {
    return groq.answer_to(request, fakes::Transcript{.text = " Hello", .duration = 30.0});
  });

  // Each session in a data folder of its own, which the user owns.
  int session = 0;
  const auto start = [&](int tasks) {
    const fs::path data_home = home.path() / ("session-" + std::to_string(++session));
    fs::create_directories(data_home / "tmp");
    std::vector<std::string> environment = test_support::unused_user_cache_entries(data_home);
    EXPECT_TRUE(test_support::give_to_unused_user(data_home));
    environment.insert(environment.end(), {"HOME=" + data_home.string(), "TMPDIR=" + (data_home / "tmp").string(),
                                           test_support::base_url_entry(groq)});
    return std::make_unique<test_support::HeadlessSession>("/usr/bin/prlimit", data_home, environment,
                                                           as_user(program, tasks));
  };

  // The threads of the program once it has started and opened its database.
  int idle_threads = 0;
  {
    // As high as this process may set it: no limit that matters.
    rlimit highest{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &highest), 0);
    auto app = start(highest.rlim_max == RLIM_INFINITY ? 1 << 20 : static_cast<int>(highest.rlim_max));
    ASSERT_TRUE(app->started());
    ASSERT_TRUE(test_support::save_keys(*app, {{"groq", std::string(kLimitGroqKey)}}));
    idle_threads = thread_count(app->pid());
    EXPECT_EQ(app->finish(), 0) << app->stderr_text();
  }
  ASSERT_GT(idle_threads, 0);

  const nlohmann::json request = test_support::media_group_request(tone, test_support::media_entry("transcribe", tone));
  bool refused_somewhere = false;
  for (const int spare : {0, 1, 2, 3, 4, 5, 6, 8, 10}) {
    SCOPED_TRACE("threads allowed beyond the idle program's: " + std::to_string(spare));
    auto app = start(idle_threads + spare);
    ASSERT_TRUE(app->started());
    const nlohmann::json saved =
        app->call_when_database_ready("save_api_key", {{"provider", "groq"}, {"key", std::string(kLimitGroqKey)}});
    const nlohmann::json created = app->call("create_ai_task_group", {{"req", request}});
    const nlohmann::json begun = app->call("start_ai_scheduler");
    std::string answers = saved.dump() + created.dump() + begun.dump();
    // A program that could not start what it needs ends at once, and its calls have no
    // answer (null): the refusal is then on its standard error.
    const nlohmann::json::json_pointer group_id_at("/value/data/group/id");
    const std::string group_id =
        created.contains(group_id_at) && created[group_id_at].is_string() ? created[group_id_at].get<std::string>() : "";
    const bool scheduler_started = begun.is_object() && begun.value("ok", false);
    std::string status = "refused";
    if (!group_id.empty() && scheduler_started) {
      const nlohmann::json group = app->call_until_group_status(group_id, {"completed", "failed", "partial"});
      const nlohmann::json::json_pointer status_at("/value/data/group/status");
      status = group.contains(status_at) && group[status_at].is_string() ? group[status_at].get<std::string>()
                                                                         : "unknown";
      answers += group.dump();
      EXPECT_NE(status, "processing") << "the run never ended: " << group.dump();
      EXPECT_NE(status, "pending") << group.dump();
    }
    const int exit_status = app->finish();
    // A refusal anywhere names the system's reason; a start-up that could not even open the
    // database ends with it as well.
    const bool refused =
        answers.find(kRefused) != std::string::npos || app->stderr_text().find(kRefused) != std::string::npos;
    refused_somewhere = refused_somewhere || refused;
    if (status != "completed") {
      EXPECT_TRUE(refused) << "status " << status << ": " << answers << "\n" << app->stderr_text();
    }
    EXPECT_NE(exit_status, test_support::HeadlessSession::kDidNotEnd) << app->stderr_text();
    EXPECT_LT(exit_status, 128) << "the program crashed: " << app->stderr_text();
  }
  EXPECT_TRUE(refused_somewhere) << "no limit held the run";
}

}  // namespace
}  // namespace vexorant::commands::ai_subtitles
