// Idle CPU priority for the calling thread.
#include "runtime/idle_priority.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vexorant::runtime {

bool lower_this_thread_to_idle_priority() {
  // Both are per thread on Linux: the nice value set by thread id, the policy by handle.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
  const sched_param none{};
  return ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none) == 0;
}

}  // namespace vexorant::runtime
