// The claim-by-index loop: every index once, on the threads it was given and never more,
// the calling thread among them, and nothing for an empty range.
#include "runtime/parallel_indices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace vexorant::runtime {
namespace {

TEST(ParallelIndices, EveryIndexRunsOnceOnAtMostTheThreadsGiven) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{7, 1}, Case{7, 0}, Case{50, 3}, Case{3, 8}}) {
    SCOPED_TRACE(testing::Message() << c.count << " on " << c.threads);
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    for_each_index_in_parallel(c.count, c.threads, [&](std::size_t index) {
      ++runs[index];
      std::scoped_lock lock(mutex);
      threads.insert(std::this_thread::get_id());
    });
    for (std::size_t k = 0; k < c.count; ++k) EXPECT_EQ(runs[k].load(), 1) << k;
    EXPECT_LE(threads.size(), std::max<std::size_t>(c.threads, 1));
    if (c.count > 0 && std::max<std::size_t>(c.threads, 1) == 1) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    }
  }
}

// Each thread takes the lowest index not yet taken: with one thread they run in order.
TEST(ParallelIndices, OneThreadTakesTheIndicesInOrder) {
  std::vector<std::size_t> order;
  for_each_index_in_parallel(5, 1, [&](std::size_t index) { order.push_back(index); });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace vexorant::runtime
