// Claim-by-index threads.
#include "runtime/parallel_indices.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "runtime/thread_start.hpp"

namespace vexorant::runtime {

std::expected<void, std::string> for_each_index_in_parallel(std::size_t count, std::size_t threads,
                                                            const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  const auto claim_until_done = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  // The calling thread takes one share itself: 3 indices on 8 threads need min(3, 8) - 1 = 2
  // helpers. With no indices nothing is subtracted, since 0 - 1 would wrap round.
  const std::size_t helpers = std::min(count, std::max<std::size_t>(threads, 1)) - (count > 0 ? 1 : 0);
  // Declared after the counter and the lambda, so that on every return the helpers are joined
  // while what they refer to still exists.
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) {
    auto helper = start_jthread(claim_until_done);
    if (!helper) {
      // The helpers started so far stop at their next claim and are joined as `pool` goes.
      next = count;
      return std::unexpected(std::move(helper.error()));
    }
    pool.push_back(std::move(*helper));
  }
  claim_until_done();
  return {};
}

}  // namespace vexorant::runtime
