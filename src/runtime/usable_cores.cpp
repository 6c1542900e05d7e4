/*
 * Counts the CPUs in the calling thread's affinity mask, or else takes the hardware count, where 0
 * (unknown) becomes 1.
 */
#include "runtime/usable_cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace vexorant::runtime {

unsigned usable_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof(mask), &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace vexorant::runtime
