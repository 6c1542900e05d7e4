// The thread's innermost busy-wait stop.
#include "database/busy_wait_stop.hpp"

namespace vexorant::database {

namespace {

// Keeps a per-thread stack of stops linked through `outer_`: construction pushes, destruction
// pops, so objects must end in reverse order on their own thread.
thread_local const BusyWaitStop* innermost = nullptr;

}  // namespace

BusyWaitStop::BusyWaitStop(std::stop_token stop) : stop_(std::move(stop)), outer_(innermost) { innermost = this; }

BusyWaitStop::~BusyWaitStop() { innermost = outer_; }

const std::stop_token* BusyWaitStop::current() { return innermost == nullptr ? nullptr : &innermost->stop_; }

}  // namespace vexorant::database
