// Worker pool, blocking pool and owned threads.
#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "runtime/thread_start.hpp"
#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

using namespace std::chrono_literals;

TEST(RuntimeTest, SpawnedWorkReturnsItsResultOrItsException) {
  Runtime runtime({.worker_threads = 2});
  auto value = runtime.spawn([] { return 6 * 7; });
  auto text = runtime.spawn_blocking([] { return std::string("file"); });
  auto failing = runtime.spawn([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_EQ(value.get(), 42);
  EXPECT_EQ(text.get(), "file");
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(RuntimeTest, WorkThatWaitsForWorkItSpawnedDoesNotDeadlockASmallPool) {
  Runtime runtime({.worker_threads = 1});
  // Every outer job blocks on an inner job; a fixed one-thread pool would hang here.
  std::vector<std::future<int>> outers;
  for (int i = 0; i < 8; ++i) {
    outers.push_back(runtime.spawn([&runtime, i] { return runtime.spawn([i] { return i; }).get() + 1; }));
  }
  int sum = 0;
  for (auto& outer : outers) {
    sum += outer.get();
  }
  EXPECT_EQ(sum, 36);
}

TEST(RuntimeTest, ShutdownRunsQueuedWorkThenStopsAndJoinsOwnedThreads) {
  std::atomic<int> done{0};
  std::atomic<bool> thread_saw_stop{false};
  std::future<void> after;
  {
    Runtime runtime({.worker_threads = 1});
    for (int i = 0; i < 20; ++i) {
      runtime.spawn([&done] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    }
    ASSERT_TRUE(runtime.start_thread("vx-test", [&thread_saw_stop](std::stop_token stop) {
      while (!stop.stop_requested()) {
        std::this_thread::sleep_for(1ms);
      }
      thread_saw_stop = true;
    }));
    runtime.shutdown();
    EXPECT_EQ(done.load(), 20);
    EXPECT_TRUE(thread_saw_stop.load());
    after = runtime.spawn([] {});
    EXPECT_FALSE(runtime.start_thread("vx-late", [](std::stop_token) {}));
  }
  // Refused work never runs; its future says why.
  EXPECT_THROW(after.get(), std::runtime_error);
}

TEST(ThreadPoolTest, ExtraThreadsEndWhenIdle) {
  // Declared before the pool, so that they outlive the jobs it may still hold.
  std::atomic<int> started{0};
  std::atomic<bool> release{false};
  ThreadPool pool({.name = "vx-test", .core_threads = 1, .max_threads = 8, .keep_alive = 20ms});
  for (int i = 0; i < 4; ++i) {
    pool.submit([&] {
      ++started;
      while (!release) std::this_thread::sleep_for(1ms);
    });
  }
  EXPECT_TRUE(test_support::wait_until([&] { return started == 4; }));
  EXPECT_EQ(pool.thread_count(), 4u);
  release = true;
  test_support::wait_until([&] { return pool.thread_count() == 1; });
  EXPECT_EQ(pool.thread_count(), 1u);
}

// At the process's thread limit every road that starts a thread says so at once: the
// pool refuses the job (left queued, it would wait for a thread that never comes), and a
// thread of its own fails to start. The limit is made for real, in a child run as an
// unused user held to the one task it is (root is not held by the limit).
TEST(ThreadPoolTest, AJobOrAThreadTheSystemRefusesIsRefusedAtOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "holding a process to a thread limit takes root";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kUser = 61235;
    const rlimit one{1, 1};
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0 || ::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(10);
    // Never destroyed: the child leaves at once, as a pool still holding a job that no
    // thread runs would wait for it for ever.
    auto* pool = new ThreadPool({.name = "vx-limited", .core_threads = 1, .max_threads = 4});
    int refused = 0;
    try {
      if (!pool->submit([] {})) refused |= 1;
      if (!start_jthread([] {})) refused |= 2;
    } catch (...) {
      ::_exit(11);  // the refusal escaped as an exception
    }
    ::_exit(refused);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3) << "1: the pool refused the job, 2: the thread was refused, 11: it threw";
}

}  // namespace
}  // namespace vexorant::runtime
