// Background work that must never slow the user's own: the calling thread is moved to the
// lowest CPU priority the system gives. Threads it starts and processes it forks inherit
// the priority, so everything the work does beside the user's work yields to it.
//
// Such work must still end at once when the program stops. Beside busy work on its core,
// an idle thread runs a few milliseconds every few seconds, and every step of its ending
// (seeing the stop, killing its child, reaping it, the child's own exit, which the kernel
// runs at the child's priority) waits for one of those turns: a stop would take tens of
// seconds. So a stop first lifts the idle work back to the program's priority, and the
// idle policy is taken only where the system lets the program leave it again; elsewhere
// the weakest nice value alone, whose turns come often enough for an ending in well
// under a second.
#pragma once

#include <stop_token>

namespace vexorant::runtime {

// SCHED_IDLE where it can be left again (the program may raise its priority: CAP_SYS_NICE
// or a nice limit that allows it), and the weakest nice value in any case; the thread
// keeps it until it ends or a stop lifts it. Nothing is lowered once `stop` is requested:
// the lifting below may have passed this thread by already. True when the idle policy
// was taken.
bool lower_this_thread_to_idle_priority(const std::stop_token& stop);

// Moves every thread of this process, and every thread of its child processes (theirs
// too), that runs below the calling thread's priority back up to it, as far as the
// system allows: the idle policy is left for the normal one, and the nice value lowered
// to the caller's where permitted. Called by a stop after it requested the stop of the
// idle work and before it waits for that work to end.
void lift_idle_work();

}  // namespace vexorant::runtime
