// A thread held by its owner: stopped and joined when the owner lets it go (its end, or a
// new thread in its place), waited for by `join` when it ends by a signal of its own.
#include "runtime/owned_thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace vexorant::runtime {
namespace {

// Waits for nothing but its stop, then says it saw it.
auto until_stopped(std::atomic<bool>& ended) {
  return [&ended](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait(lock, stop, [] { return false; });
    ended = true;
  };
}

TEST(OwnedThread, LettingItGoStopsAndJoinsTheThreadHeld) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced by another thread" : "its owner ended");
    std::atomic<bool> ended{false};
    std::atomic<bool> next_ended{false};
    {
      std::optional<OwnedThread> held;
      auto started = OwnedThread::start("a test thread", until_stopped(ended));
      ASSERT_TRUE(started) << started.error();
      held = std::move(*started);
      if (replaced) {
        auto next = OwnedThread::start("the next test thread", until_stopped(next_ended));
        ASSERT_TRUE(next) << next.error();
        *held = std::move(*next);
        EXPECT_TRUE(ended);
        EXPECT_FALSE(next_ended);
      }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(next_ended.load(), replaced);
  }
}

TEST(OwnedThread, JoinWaitsForABodyThatEndsOnItsOwnAndKnowsItsOwnThread) {
  OwnedThread none;
  none.join();  // no thread: nothing to wait for
  EXPECT_FALSE(none.is_current());

  std::atomic<bool> ended{false};
  std::atomic<bool> current_inside{false};
  OwnedThread* self = nullptr;
  std::atomic<bool> handed{false};
  auto started = OwnedThread::start("a test thread", [&] {
    handed.wait(false);
    current_inside = self->is_current();
    ended = true;
  });
  ASSERT_TRUE(started) << started.error();
  OwnedThread thread = std::move(*started);
  self = &thread;
  handed = true;
  handed.notify_one();
  EXPECT_FALSE(thread.is_current());
  thread.join();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(current_inside);
  thread.join();  // joined already
}

}  // namespace
}  // namespace vexorant::runtime
