// Claim-by-index threads.
#include "runtime/parallel_indices.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace vexorant::runtime {

void for_each_index_in_parallel(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next = 0;
  const auto claim_until_done = [&] {
    for (std::size_t index = next++; index < count; index = next++) work(index);
  };
  const std::size_t helpers = std::min(count, std::max<std::size_t>(threads, 1)) - (count > 0 ? 1 : 0);
  std::vector<std::jthread> pool;
  pool.reserve(helpers);
  for (std::size_t t = 0; t < helpers; ++t) pool.emplace_back(claim_until_done);
  claim_until_done();
}

}  // namespace vexorant::runtime
