// Waiting for something the program does on its own threads or in its own process (a row,
// an event, a file, a child, a request reaching a fake): the wait ends as soon as the thing
// is there, and its ceiling only says when a missing thing counts as a hang. The ceiling
// is sized for a sanitised build on two cores that other work is using too, so that a
// slow machine makes a test slower and never red; it stays well under the limit ctest
// gives a test program, so a real hang fails in the test that waited, with its message.
#pragma once

#include <chrono>
#include <functional>

namespace vexorant::test_support {

inline constexpr std::chrono::seconds kLoadedCeiling{300};

// Asks `done` about every 20 ms until it says yes (true) or `ceiling` passed (false).
// `done` is asked once more after the ceiling, so a thing that came in the last pause
// still counts.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds ceiling = kLoadedCeiling);

}  // namespace vexorant::test_support
