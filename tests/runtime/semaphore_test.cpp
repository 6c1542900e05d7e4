// Counting semaphore: permits, order of hand-over, stoppable waits.
#include "runtime/semaphore.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

using namespace std::chrono_literals;

TEST(SemaphoreTest, PermitsAreCountedAndGivenBack) {
  Semaphore semaphore(2);
  auto a = semaphore.try_acquire();
  auto b = semaphore.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(semaphore.available(), 0u);
  EXPECT_FALSE(semaphore.try_acquire());
  a.reset();
  EXPECT_EQ(semaphore.available(), 1u);
  Semaphore::Permit moved = std::move(*b);
  b.reset();
  EXPECT_EQ(semaphore.available(), 1u);  // the moved permit is still held
}

TEST(SemaphoreTest, StoppedAcquireReturnsWithoutAPermit) {
  Semaphore semaphore(1);
  auto held = semaphore.acquire();
  std::stop_source stop;
  std::optional<Semaphore::Permit> got;
  std::atomic<bool> returned{false};
  std::jthread waiter([&] {
    got = semaphore.acquire(stop.get_token());
    returned = true;
  });
  // The stop comes while the acquire waits in the queue, not before it began.
  const bool queued = test_support::wait_until([&] { return semaphore.waiting() == 1 || returned; });
  stop.request_stop();
  const bool heard = test_support::wait_until([&] { return returned.load(); });
  // A wait deaf to the stop gets the permit instead, and the test ends either way.
  if (!heard) held.reset();
  waiter.join();
  EXPECT_TRUE(queued);
  EXPECT_TRUE(heard) << "the stop did not end the wait";
  EXPECT_FALSE(got);
  // The abandoned wait left no trace: the next release goes to the pool.
  got.reset();
  held.reset();
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(SemaphoreTest, AlreadyStoppedAcquireTakesNothingEvenWhenFree) {
  Semaphore semaphore(1);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(semaphore.acquire(stop.get_token()));
  EXPECT_EQ(semaphore.available(), 1u);
}

TEST(SemaphoreTest, WaitersAreServedInArrivalOrder) {
  Semaphore semaphore(1);
  auto held = semaphore.acquire();
  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = semaphore.acquire();
      std::lock_guard lock(order_mutex);
      order.push_back(i);
    });
    // Each waiter must be queued before the next one starts.
    EXPECT_TRUE(test_support::wait_until([&] { return semaphore.waiting() == static_cast<std::size_t>(i + 1); }));
  }
  held.reset();
  waiters.clear();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

}  // namespace
}  // namespace vexorant::runtime
