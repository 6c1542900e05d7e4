// A stop ends the program within a second whatever it is doing, with the faults a desktop
// meets made for real: the fit learner at idle priority on a core that two busy programs
// keep full, and start-up recovery waiting on another process's BEGIN EXCLUSIVE. The
// waits before the stop (the learner's first probe, the recovery's first refusal) have
// the shared ceiling; the stop itself is measured from the signal (or the end of input)
// to the reaped exit.
#include <gtest/gtest.h>

#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/case_names.hpp"
#include "support/child_processes.hpp"
#include "support/eventually.hpp"
#include "support/headless_session.hpp"
#include "support/outside_lock.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The goal, and what a sanitised build's own exit (its leak check, the last log lines) may
// add on a core that two busy loops share with it. The faults these tests show cost 2 to
// 30 s.
constexpr auto kStopGoal = 1000ms;
constexpr auto kExitSlack = 1000ms;

// The one core the program and the busy loops share: the last this test may run on, so
// that the other cores this test may use stay free for its own reading.
int shared_core() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) return cpu;
  }
  return 0;
}

cpu_set_t only(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return set;
}

// Programs at normal priority that keep `cpu` busy for as long as this object lives.
class BusyLoops {
 public:
  BusyLoops(int cpu, int count) {
    const cpu_set_t set = only(cpu);
    for (int i = 0; i < count; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Not the program's input: the end of input must reach it when the test closes it.
        ::close_range(3, ~0U, 0);
        ::sched_setaffinity(0, sizeof set, &set);
        for (;;) {
        }
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

// Starts the program on `cpu` alone: the calling thread is pinned while the program is
// started (a child takes its parent thread's cores), then freed again.
std::unique_ptr<test_support::HeadlessSession> start_on(int cpu, const fs::path& data_home,
                                                        const std::vector<std::string>& environment) {
  cpu_set_t before;
  ::sched_getaffinity(0, sizeof before, &before);
  const cpu_set_t set = only(cpu);
  ::sched_setaffinity(0, sizeof set, &set);
  auto session = std::make_unique<test_support::HeadlessSession>(VEXORANT_BINARY, data_home, environment);
  ::sched_setaffinity(0, sizeof before, &before);
  return session;
}

enum class Stop { sigterm, sigint, sighup, end_of_input };

struct StopCase {
  std::string name;
  Stop stop;
  int status;
  TEST_CASE_PRINTS_NAME(StopCase)
};

// Stops the program as `c` says; the exit status and the time from the stop to the exit.
std::pair<int, Clock::duration> stop_program(test_support::HeadlessSession& program, const StopCase& c) {
  const auto stopped_at = Clock::now();
  int status = 0;
  switch (c.stop) {
    case Stop::sigterm:
      status = program.end_with_signal(SIGTERM);
      break;
    case Stop::sigint:
      status = program.end_with_signal(SIGINT);
      break;
    case Stop::sighup:
      status = program.end_with_signal(SIGHUP);
      break;
    case Stop::end_of_input:
      status = program.finish();
      break;
  }
  return {status, Clock::now() - stopped_at};
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The processes this test adopted from the ended program that still run: none may.
std::vector<pid_t> orphans_running(const BusyLoops& busy) {
  std::vector<pid_t> running = test_support::running_children(::getpid());
  std::erase_if(running, [&](pid_t pid) { return std::ranges::find(busy.pids(), pid) != busy.pids().end(); });
  return running;
}

class LearnerStopTest : public ::testing::TestWithParam<StopCase> {};

// The cache folder is empty, so the program learns the fit at start; once its first probe
// runs, two busy loops fill the program's core, and the stop comes.
TEST_P(LearnerStopTest, EndsTheIdleLearnerAndItsChildrenAtOnce) {
  const StopCase& c = GetParam();
  test_support::TempDir home;
  const fs::path temp = home.path() / "temp";
  fs::create_directories(temp);
  const test_support::OrphanAdoption adopted;
  const int core = shared_core();
  auto program = start_on(core, home.path() / "data",
                          {"XDG_CACHE_HOME=" + (home.path() / "cache").string(), "TMPDIR=" + temp.string()});
  ASSERT_TRUE(program->started());
  ASSERT_TRUE(test_support::wait_until([&] { return test_support::child_running(program->pid(), "ffmpeg").has_value(); }))
      << "no probe started";
  const BusyLoops busy(core, 2);
  // Long enough for the busy loops to take the core from the learner's threads.
  std::this_thread::sleep_for(200ms);
  const std::vector<pid_t> children = test_support::running_children(program->pid());

  const auto [status, took] = stop_program(*program, c);
  const std::vector<pid_t> left = orphans_running(busy);

  EXPECT_EQ(status, c.status) << program->stderr_text();
  EXPECT_LE(took, kStopGoal + kExitSlack) << seconds(took) << " s";
  EXPECT_TRUE(left.empty()) << left.size() << " children outlived the program, the first " << left.front();
  for (const pid_t child : children) EXPECT_TRUE(test_support::ended_with_its_program(child)) << child;
}

INSTANTIATE_TEST_SUITE_P(Stops, LearnerStopTest,
                         ::testing::Values(StopCase{"Sigterm", Stop::sigterm, 128 + SIGTERM},
                                           StopCase{"Sigint", Stop::sigint, 128 + SIGINT},
                                           StopCase{"Sighup", Stop::sighup, 128 + SIGHUP},
                                           StopCase{"EndOfInput", Stop::end_of_input, 0}),
                         test_support::CaseName{});

void run_sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A run killed mid-way left its subtask and group "processing"; another process holds the
// database with BEGIN EXCLUSIVE when the program starts, and the program is stopped while
// its recovery waits for the hold to go.
TEST(RecoveryStopTest, AStopEndsTheRecoverysWaitForAnOutsideHold) {
  test_support::TempDir home;
  const std::vector<std::string> environment;
  {
    test_support::HeadlessSession first(VEXORANT_BINARY, home.path(), environment);
    ASSERT_TRUE(first.started());
    ASSERT_FALSE(first.call_when_database_ready("list_ai_task_groups").is_null());
    ASSERT_EQ(first.finish(), 0) << first.stderr_text();
  }
  const fs::path database = home.path() / "app.vexorant.desktop" / "vexorant.db";
  run_sql(database,
          "INSERT INTO ai_task_groups (id, source_file, status, created_at, updated_at) "
          "VALUES ('g1', '/media/a.mp4', 'processing', 10, 100);"
          "INSERT INTO ai_subtasks (id, group_id, task_type, status, created_at, started_at) "
          "VALUES ('s1', 'g1', 'transcribe', 'processing', 10, 50);");
  test_support::OutsideLock lock(database);
  test_support::HeadlessSession second(VEXORANT_BINARY, home.path(), environment);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(test_support::wait_until([&] {
    second.call("greet", {{"name", "x"}});
    return second.logged("Waiting for another connection to let go of the database");
  })) << "the recovery never waited";

  const auto stopped_at = Clock::now();
  const int status = second.end_with_signal(SIGTERM);
  const auto took = Clock::now() - stopped_at;
  EXPECT_EQ(status, 128 + SIGTERM) << second.stderr_text();
  EXPECT_LE(took, kStopGoal + kExitSlack) << seconds(took) << " s";
  // Still the killed run's, for the next start to settle.
  EXPECT_EQ(lock.value("SELECT status FROM ai_subtasks WHERE id = 's1'"), "processing");
}

}  // namespace
}  // namespace vexorant::main
