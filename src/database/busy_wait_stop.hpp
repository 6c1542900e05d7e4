// A stop that ends SQLite's own busy wait. A statement refused by another connection's
// hold first sleeps through the connection's busy time (10 s) inside SQLite, which looks
// at no stop: a program that ends while start-up recovery or a status write waits on an
// outside hold would sit out each of those waits first. While a `BusyWaitStop` lives on a
// thread, every connection that thread takes from a pool waits out the busy time the same
// way, but in pauses that the stop cuts short; the connection's own busy wait is put back
// when it returns to the pool.
#pragma once

#include <stop_token>

namespace vexorant::database {

class BusyWaitStop {
 public:
  explicit BusyWaitStop(std::stop_token stop);
  ~BusyWaitStop();
  BusyWaitStop(const BusyWaitStop&) = delete;
  BusyWaitStop& operator=(const BusyWaitStop&) = delete;

  // The stop of the innermost one living on the calling thread; none when there is none.
  static const std::stop_token* current();

 private:
  std::stop_token stop_;
  const BusyWaitStop* outer_;
};

}  // namespace vexorant::database
