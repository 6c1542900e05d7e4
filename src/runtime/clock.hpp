// Time sources and waits that code takes by reference, so that tests can run a
// four-second back-off or a 600-second cooldown without waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <vector>

namespace vexorant::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using SystemTime = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// Both kinds of "now": steady time for intervals and deadlines, system time for
// stored timestamps, log lines and calendar dates.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime steady_now() const = 0;
  virtual SystemTime system_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
};

// The process-wide real clock.
Clock& system_clock();

// The clock's calendar time in whole seconds since the Unix epoch, rounded down, as rows,
// stored records and file names carry it.
std::int64_t unix_now(const Clock& clock = system_clock());

// A clock that moves only when told to; both of its times move together.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SystemTime start = SystemTime{std::chrono::seconds{1'700'000'000}});

  SteadyTime steady_now() const override;
  SystemTime system_now() const override;

  void advance(Duration by);
  // Jumps the calendar time; steady time moves by the same amount when the jump is forward.
  void set_system_time(SystemTime to);

 private:
  mutable std::mutex mutex_;
  SteadyTime steady_;
  SystemTime system_;
};

// A wait that a stop request cuts short.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits for `duration` unless `stop` is requested first.
  // Returns true when the whole duration passed, false when the wait was interrupted.
  virtual bool sleep_for(Duration duration, std::stop_token stop = {}) = 0;
};

class RealSleeper final : public Sleeper {
 public:
  bool sleep_for(Duration duration, std::stop_token stop = {}) override;
};

// The process-wide real sleeper.
Sleeper& real_sleeper();

// Returns at once: records every requested wait and moves a manual clock by it.
// A wait whose stop was already requested is recorded and reported as interrupted.
class ManualSleeper final : public Sleeper {
 public:
  explicit ManualSleeper(ManualClock* clock = nullptr) : clock_(clock) {}

  bool sleep_for(Duration duration, std::stop_token stop = {}) override;
  std::vector<Duration> waits() const;

 private:
  ManualClock* clock_;
  mutable std::mutex mutex_;
  std::vector<Duration> waits_;
};

// Waits on the real clock for `duration` unless `stop` is requested first; true when it
// slept the whole time.
bool sleep_for(Duration duration, std::stop_token stop = {});

}  // namespace vexorant::runtime
