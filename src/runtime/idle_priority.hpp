// Background work that must never slow the user's own: the calling thread is moved to the
// lowest CPU priority the system gives. Threads it starts and processes it forks inherit
// the priority, so everything the work does beside the user's work yields to it.
#pragma once

namespace vexorant::runtime {

// SCHED_IDLE, and the weakest nice value for where that policy is refused; the thread
// keeps it until it ends. True when the idle policy was taken.
bool lower_this_thread_to_idle_priority();

}  // namespace vexorant::runtime
