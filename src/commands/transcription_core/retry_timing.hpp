// The waits between repeated chunk requests and the time their jitter is drawn from;
// the real clock and sleeper unless a test hands in manual ones.
#pragma once

#include "runtime/clock.hpp"

namespace vexorant::commands::transcription_core {

struct RetryTiming {
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  const runtime::Clock* clock = &runtime::system_clock();
};

}  // namespace vexorant::commands::transcription_core
