// A stop signal (a logout, a shutdown, Ctrl+C, `kill`) ends the program in its window as it
// ends the headless one, on a virtual display: while a burn-in renders, SIGTERM, SIGINT or
// SIGHUP closes the window, the program exits with 128 + the signal's number without
// waiting out its runs, the render ends with it, every row reads "cancelled" and no
// temporary is left in TMPDIR or beside the video.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_processes.hpp"
#include "support/database_rows.hpp"
#include "support/eventually.hpp"
#include "support/group_requests.hpp"
#include "support/shell_word.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename());
  std::sort(found.begin(), found.end());
  return found;
}

// Starts the harness with `overrides` ("NAME=value") over this process's environment,
// its output into `log`.
pid_t start_probe(const fs::path& request, const fs::path& log, const std::vector<std::string>& overrides) {
  std::vector<std::string> entries = overrides;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto overridden = [&](const std::string& o) { return text.starts_with(o.substr(0, o.find('=') + 1)); };
    if (std::none_of(overrides.begin(), overrides.end(), overridden)) entries.emplace_back(text);
  }
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = VEXORANT_WINDOW_STOP_PROBE;
  std::string argument = request.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exit status once the program ended; none when it had not ended by `limit` (it is
// then killed, so that the suite goes on).
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 1000 + WTERMSIG(status);  // ended by the signal itself: no handler took it
}

TEST(WindowStopE2eTest, AStopSignalEndsTheWindowProgramAsTheEndOfInputEndsTheHeadlessOne) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  vexorant::test_support::TempDir home;
  const fs::path media = home.path() / "media";
  const fs::path temp = home.path() / "tmp";
  fs::create_directories(media);
  fs::create_directories(temp);
  const fs::path video = media / "clip.mp4";
  const fs::path subtitle = media / "clip.srt";
  std::ofstream(subtitle) << "1\n00:00:00,000 --> 00:00:01,500\nHello there\n";
  // Long enough that the render still runs when the signal comes.
  const std::string make_video =
      "ffmpeg -nostdin -v error -f lavfi -i testsrc=size=1280x720:rate=30:duration=60 "
      "-c:v libx264 -preset ultrafast -y " +
      vexorant::test_support::shell_word(video.string());
  ASSERT_EQ(std::system(make_video.c_str()), 0);
  const std::vector<fs::path> before = files_in(media);
  const fs::path request = home.path() / "request.json";
  std::ofstream(request) << vexorant::test_support::burn_in_group_request(video, subtitle).dump();

  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const fs::path data_home = home.path() / ("signal-" + std::to_string(signal));
    fs::create_directories(data_home);
    const fs::path log = home.path() / ("probe-" + std::to_string(signal) + ".log");
    // The render the program leaves comes to this process, which reads how it ended.
    const vexorant::test_support::OrphanAdoption adoption;
    const pid_t probe = start_probe(request, log,
                                    {"XDG_DATA_HOME=" + data_home.string(), "TMPDIR=" + temp.string(),
                                     "ASAN_OPTIONS=detect_leaks=0", "NO_COLOR=1"});
    ASSERT_GT(probe, 0);
    std::optional<pid_t> render;
    vexorant::test_support::wait_until(
        [&] { return (render = vexorant::test_support::child_running(probe, "libx264")).has_value(); });
    if (!render) {
      ::kill(probe, SIGKILL);
      ::waitpid(probe, nullptr, 0);
      FAIL() << "no render started: " << read(log);
    }

    ASSERT_EQ(::kill(probe, signal), 0);
    EXPECT_EQ(wait_for_exit(probe, vexorant::test_support::kLoadedCeiling), 128 + signal) << read(log);
    // The signal cancelled the render, so the exit's own wait for the runs saw them end
    // rather than giving up on them (it says so when it gives up, after 10 s).
    EXPECT_EQ(read(log).find("subtask work did not stop within"), std::string::npos) << read(log);
    EXPECT_TRUE(vexorant::test_support::ended_with_its_program(*render)) << "the render outlived the program";
    EXPECT_EQ(vexorant::test_support::stored_text(data_home, "SELECT group_concat(status, ' ') FROM ai_subtasks"),
              "cancelled");
    EXPECT_EQ(vexorant::test_support::stored_text(data_home, "SELECT group_concat(status, ' ') FROM ai_task_groups"),
              "cancelled");
    EXPECT_EQ(files_in(media), before);
    EXPECT_EQ(files_in(temp), std::vector<fs::path>{});
  }
}

}  // namespace
