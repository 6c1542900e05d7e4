// Real and manual clocks and sleepers.
#include "runtime/clock.hpp"

#include <condition_variable>

#include "runtime/never_destroyed.hpp"

namespace vexorant::runtime {

// The log writer flushing at exit still reads the time.
Clock& system_clock() {
  static NeverDestroyed<SystemClock> clock;
  return *clock;
}

std::int64_t unix_now(const Clock& clock) {
  // Floor rounds towards the past even before the epoch: half a second before it gives -1, where a
  // plain cast would give 0.
  return std::chrono::floor<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

// Steady time starts an hour past its zero point, so a fresh clock never reads equal to a
// default-constructed SteadyTime.
ManualClock::ManualClock(SystemTime start) : steady_(SteadyTime{} + std::chrono::hours{1}), system_(start) {}

SteadyTime ManualClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_;
}

void ManualClock::advance(Duration by) {
  std::lock_guard lock(mutex_);
  steady_ += by;
  system_ += std::chrono::duration_cast<SystemTime::duration>(by);
}

void ManualClock::set_system_time(SystemTime to) {
  std::lock_guard lock(mutex_);
  // A backward jump leaves steady time alone, as a steady clock must not run back. The difference
  // has to be taken before system_ is overwritten.
  if (to > system_) {
    steady_ += to - system_;
  }
  system_ = to;
}

bool sleep_for(Duration duration, std::stop_token stop) {
  if (stop.stop_requested()) {
    return false;
  }
  if (duration <= Duration::zero()) {
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate is never true on its own: only the stop request or the time-out ends the wait.
  wake.wait_for(lock, stop, duration, [] { return false; });
  // The wait's own result is the predicate's, false either way, so the token tells the two endings
  // apart. A stop that lands just as the time runs out counts as an interruption.
  return !stop.stop_requested();
}

bool RealSleeper::sleep_for(Duration duration, std::stop_token stop) {
  return runtime::sleep_for(duration, std::move(stop));
}

Sleeper& real_sleeper() {
  static NeverDestroyed<RealSleeper> sleeper;
  return *sleeper;
}

bool ManualSleeper::sleep_for(Duration duration, std::stop_token stop) {
  {
    // Recorded before the stop check, so waits() also lists interrupted waits. The block releases
    // this mutex before the clock takes its own.
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
  }
  if (stop.stop_requested()) {
    return false;
  }
  if (clock_ != nullptr && duration > Duration::zero()) {
    clock_->advance(duration);
  }
  return true;
}

std::vector<Duration> ManualSleeper::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace vexorant::runtime
