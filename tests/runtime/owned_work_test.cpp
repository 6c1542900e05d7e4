// Pool work held by its owner: the result or the failure as a value, and an owner that
// goes without taking the result waits for the work first.
#include "runtime/owned_work.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/runtime.hpp"
#include "support/eventually.hpp"

namespace vexorant::runtime {
namespace {

TEST(OwnedWork, TakeGivesTheResultOrTheFailureText) {
  Runtime runtime({.worker_threads = 1});
  OwnedWork answer{runtime.spawn_blocking([] { return 42; })};
  OwnedWork thrown{runtime.spawn([]() -> int { throw std::runtime_error("boom"); })};
  OwnedWork done{runtime.spawn([] {})};
  EXPECT_EQ(answer.take(), 42);
  EXPECT_EQ(thrown.take(), std::unexpected(std::string("boom")));
  EXPECT_TRUE(done.take());

  runtime.shutdown();
  OwnedWork refused{runtime.spawn_blocking([] { return 1; })};
  EXPECT_EQ(refused.take(), std::unexpected(std::string("the runtime is shutting down")));
}

TEST(OwnedWork, AnOwnerThatGoesWithoutTakingWaitsForTheWork) {
  Runtime runtime({.worker_threads = 1});
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  // Lets the work go on once it runs, while the owner below is already on its way out.
  std::jthread releaser([&] {
    ASSERT_TRUE(test_support::wait_until([&] { return started.load(); }));
    release = true;
    release.notify_one();
  });
  {
    OwnedWork work{runtime.spawn_blocking([&] {
      started = true;
      release.wait(false);
      finished = true;
    })};
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vexorant::runtime
