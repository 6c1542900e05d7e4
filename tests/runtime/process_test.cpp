// Child processes: exit reports, concurrent draining, line callbacks, kill on stop.
#include "runtime/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/case_names.hpp"
#include "support/child_processes.hpp"
#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

using namespace std::chrono_literals;
using test_support::has_ended;
using test_support::kLoadedCeiling;

ProcessCommand shell(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

struct ExitCase {
  std::string name;
  std::string script;
  std::optional<int> exit_code;
  std::optional<int> term_signal;
  TEST_CASE_PRINTS_NAME(ExitCase, script)
};

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ProcessExit, ReportsHowTheChildEnded) {
  const auto result = run_process(shell(GetParam().script));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, GetParam().exit_code);
  EXPECT_EQ(result->term_signal, GetParam().term_signal);
  EXPECT_EQ(result->succeeded(), GetParam().exit_code == 0);
  EXPECT_FALSE(result->cancelled);
}

INSTANTIATE_TEST_SUITE_P(Endings, ProcessExit,
                         ::testing::Values(ExitCase{"Success", "exit 0", 0, std::nullopt},
                                           ExitCase{"Failure", "exit 3", 3, std::nullopt},
                                           ExitCase{"HighCode", "exit 255", 255, std::nullopt},
                                           ExitCase{"Signal", "kill -TERM $$", std::nullopt, SIGTERM}),
                         test_support::CaseName{});

TEST(ProcessTest, DrainsFiveMegabytesOnEachPipeWithoutDeadlock) {
  // Fills standard error first: a reader that waited for standard output to end would
  // leave the child blocked on a full standard-error pipe.
  const auto result =
      run_process(shell("head -c 5242880 /dev/zero | tr '\\0' e >&2; head -c 5242880 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_text.size(), 5242880u);
  EXPECT_EQ(result->stderr_text.size(), 5242880u);
  EXPECT_EQ(result->stdout_text.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result->stderr_text.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessTest, LineCallbacksSplitAtNewlineAndCarriageReturn) {
  std::vector<std::string> out;
  std::vector<std::string> err;
  const auto result = run_process(shell("printf 'a\\nb\\r\\nc'; printf 'frame=1\\rframe=2\\rdone\\n' >&2"),
                                  {.on_stdout_line = [&](std::string_view line) { out.emplace_back(line); },
                                   .on_stderr_line = [&](std::string_view line) { err.emplace_back(line); },
                                   .capture_stdout = false});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(err, (std::vector<std::string>{"frame=1", "frame=2", "done"}));
  EXPECT_TRUE(result->stdout_text.empty());
  EXPECT_EQ(result->stderr_text, "frame=1\rframe=2\rdone\n");
}

TEST(ProcessTest, StopRequestKillsTheChildAndItsGroup) {
  std::stop_source stop;
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The grandchild `sleep` holds the pipes open; only a group kill ends the read. Both
  // sleep longer than the ceiling, so a read left waiting for them ends past it.
  const auto result = run_process(shell("sleep 400 & sleep 400; wait"), {.stop = stop.get_token()});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kLoadedCeiling) << "the read waited for the sleeps";
  EXPECT_TRUE(result->cancelled);
  EXPECT_EQ(result->term_signal, SIGKILL);
  EXPECT_FALSE(result->succeeded());
}

// A program left running in the background by the child (as a desktop opener leaves a
// browser) keeps no call waiting when the output is discarded.
TEST(ProcessTest, DiscardedOutputWaitsForTheChildAlone) {
  const auto pid_file = std::filesystem::temp_directory_path() / ("vexorant-bg-" + std::to_string(::getpid()));
  const auto result = run_process(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; echo gone; exit 3"),
                                  {.discard_output = true});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_TRUE(result->stdout_text.empty());
  std::ifstream in(pid_file);
  pid_t background = 0;
  in >> background;
  ASSERT_GT(background, 0);
  EXPECT_EQ(::kill(background, 0), 0);  // still running: it was not waited for
  ::kill(background, SIGKILL);
  std::filesystem::remove(pid_file);

  std::stop_source stop;
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto stopped = run_process(shell("sleep 30"), {.discard_output = true, .stop = stop.get_token()});
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_EQ(stopped->term_signal, SIGKILL);
}

TEST(ProcessTest, StandardInputIsEmptyAndWorkingDirectoryApplies) {
  const auto dir = std::filesystem::temp_directory_path();
  const auto result = run_process({.program = "sh", .args = {"-c", "cat; pwd"}, .working_dir = dir});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->stdout_text, std::filesystem::canonical(dir).string() + "\n");
}

// The feed writes more than a pipe holds, so it only finishes while the child reads; the
// child sees the end of its input when the feed returns.
TEST(ProcessTest, AFedStandardInputReachesTheChildWhole) {
  const std::string block(1 << 20, 'x');
  const auto result = run_process({.program = "sh", .args = {"-c", "wc -c; echo done >&2"}},
                                  {.feed_input = [&block](ChildInput& input) {
                                    for (int i = 0; i < 3; ++i) ASSERT_TRUE(input.write(block));
                                  }});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 0);
  EXPECT_EQ(result->stdout_text, std::to_string(3 * block.size()) + "\n");
  EXPECT_EQ(result->stderr_text, "done\n");
}

// A second input reaches the child on its descriptor 3, beside standard input, each
// whole; a child given none has no descriptor 3.
TEST(ProcessTest, ASecondInputReachesTheChildOnDescriptorThree) {
  const std::string block(1 << 20, 'y');
  const auto both = run_process({.program = "sh", .args = {"-c", "wc -c; wc -c <&3"}},
                                {.feed_input = [](ChildInput& input) { ASSERT_TRUE(input.write("first")); },
                                 .feed_second_input = [&block](ChildInput& input) {
                                   for (int i = 0; i < 2; ++i) ASSERT_TRUE(input.write(block));
                                 }});
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->exit_code, 0);
  EXPECT_EQ(both->stdout_text, "5\n" + std::to_string(2 * block.size()) + "\n");

  const auto none = run_process({.program = "sh", .args = {"-c", "if { true <&3; } 2>/dev/null; then echo open; else echo closed; fi"}});
  ASSERT_TRUE(none.has_value()) << none.error();
  EXPECT_EQ(none->stdout_text, "closed\n");
}

// A child that ends without reading makes the writes fail; this process is not ended by
// the broken pipe, and a child killed by a stop request does the same.
TEST(ProcessTest, AFeedToAChildThatStopsReadingFailsAndTheCallReturns) {
  const std::string block(1 << 20, 'x');
  int failed_after = -1;
  const auto feed = [&](ChildInput& input) {
    for (int i = 0; i < 64; ++i) {
      if (!input.write(block)) {
        failed_after = i;
        EXPECT_FALSE(input.write("more"));
        return;
      }
    }
  };
  const auto ended = run_process({.program = "sh", .args = {"-c", "exit 4"}}, {.feed_input = feed});
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(ended->exit_code, 4);
  EXPECT_GE(failed_after, 0);

  failed_after = -1;
  std::stop_source stop;
  std::jthread canceller([&stop] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  const auto stopped =
      run_process({.program = "sh", .args = {"-c", "sleep 30"}}, {.stop = stop.get_token(), .feed_input = feed});
  ASSERT_TRUE(stopped.has_value()) << stopped.error();
  EXPECT_TRUE(stopped->cancelled);
  EXPECT_GE(failed_after, 0);
}

// A feed that waits for something to write (the next piece of a conversion) rather than
// writing is told when the child ends, so that the child's failure is not held back
// until the feed writes again.
TEST(ProcessTest, AFeedWaitingForMoreLearnsThatTheChildEnded) {
  bool told = false;
  const auto ended =
      run_process({.program = "sh", .args = {"-c", "exit 3"}}, {.feed_input = [&told](ChildInput& input) {
                    std::mutex guard;
                    std::condition_variable_any never;
                    std::unique_lock lock(guard);
                    never.wait_for(lock, input.child_ended(), kLoadedCeiling, [] { return false; });
                    told = input.child_ended().stop_requested();
                  }});
  ASSERT_TRUE(ended.has_value()) << ended.error();
  EXPECT_EQ(ended->exit_code, 3);
  EXPECT_TRUE(told);
}

TEST(ProcessTest, ArgumentsReachTheChildUnchangedWithoutAShell) {
  const auto result = run_process({.program = "/bin/echo", .args = {"-n", "$HOME; rm -rf x", "a b"}});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->stdout_text, "$HOME; rm -rf x a b");
}

TEST(ProcessTest, ProgramThatCannotStartIsAnError) {
  const auto not_runnable = std::filesystem::temp_directory_path() / ("vexorant-plain-" + std::to_string(::getpid()));
  std::ofstream(not_runnable) << "#!/bin/sh\n";
  const struct {
    ProcessCommand command;
    std::string error;
  } cases[] = {
      {{.program = "/nonexistent/ffmpeg"}, "failed to start /nonexistent/ffmpeg: No such file or directory"},
      {{.program = "vexorant-no-such-program"}, "failed to start vexorant-no-such-program: No such file or directory"},
      {{.program = not_runnable}, "failed to start " + not_runnable.string() + ": Permission denied"},
      {{.program = "/bin/true", .working_dir = "/nonexistent-dir"},
       "failed to start /bin/true: No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto result = run_process(c.command);
    ASSERT_FALSE(result.has_value()) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  std::filesystem::remove(not_runnable);
}

// What the child inherits from this process: no descriptor left open without
// close-on-exec, and SIGPIPE at its default even when this process ignores it (a child
// writing to a closed pipe must end, not spin on EPIPE).
TEST(ProcessTest, TheChildInheritsNoStrayDescriptorAndDefaultSignals) {
  const int stray = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(stray, 0);
  const auto looked = run_process(shell("test -e /proc/$$/fd/" + std::to_string(stray)));
  ::close(stray);
  ASSERT_TRUE(looked.has_value()) << looked.error();
  EXPECT_EQ(looked->exit_code, 1);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  const auto piped = run_process(shell("kill -PIPE $$; exit 0"));
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(piped.has_value()) << piped.error();
  EXPECT_EQ(piped->term_signal, SIGPIPE);
}

// A program killed outright (SIGKILL: no handler, no clean-up) takes its running child
// with it: a helper process starts a `sleep` longer than the wait for its end through
// run_process, tells its pid, and is killed.
TEST(ProcessTest, TheChildDiesWhenTheProgramThatStartedItIsKilled) {
  std::array<int, 2> report{};
  ASSERT_EQ(::pipe(report.data()), 0);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(report[0]);
    (void)run_process(shell("echo $$; exec sleep 1000"), {.on_stdout_line = [&report](std::string_view line) {
                        [[maybe_unused]] auto written = ::write(report[1], line.data(), line.size());
                        ::close(report[1]);
                      }});
    ::_exit(0);
  }
  ::close(report[1]);
  std::array<char, 32> text{};
  const ssize_t got = ::read(report[0], text.data(), text.size() - 1);
  ::close(report[0]);
  ASSERT_GT(got, 0);
  const pid_t sleeper = std::stoi(std::string(text.data(), static_cast<std::size_t>(got)));
  ASSERT_GT(sleeper, 0);
  std::this_thread::sleep_for(100ms);  // the sleep runs now, in its own process group
  ASSERT_FALSE(has_ended(sleeper));

  ASSERT_EQ(::kill(program, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  const bool ended = test_support::wait_until([sleeper] { return has_ended(sleeper); });
  if (!ended) ::kill(sleeper, SIGKILL);
  EXPECT_TRUE(ended) << "the sleep outlived the program that started it";
}

}  // namespace
}  // namespace vexorant::runtime
