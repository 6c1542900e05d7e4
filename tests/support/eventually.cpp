/*
 * Polls a condition against a steady-clock deadline, so a change of the wall clock neither
 * stretches nor cuts the wait; a zero ceiling still asks once.
 */
#include "support/eventually.hpp"

#include <thread>

namespace vexorant::test_support {

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds ceiling) {
  const auto deadline = std::chrono::steady_clock::now() + ceiling;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return done();
}

}  // namespace vexorant::test_support
