// The cores a process may run on are those of its affinity mask, not every CPU the
// machine has: a thread narrowed to one CPU sees one.
#include "runtime/usable_cores.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace vexorant::runtime {
namespace {

TEST(UsableCoresTest, FollowsTheAffinityMask) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));
  EXPECT_GE(usable_cores(), 1U);

  // Narrowed on a thread of its own, so that the test program's other threads keep theirs.
  unsigned narrowed = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    if (::sched_setaffinity(0, sizeof(one), &one) == 0) narrowed = usable_cores();
  }).join();
  EXPECT_EQ(narrowed, 1U);
}

}  // namespace
}  // namespace vexorant::runtime
