// What a transcribe-and-refine run reaches outside itself besides the network, the
// database and the media tools: the waits between attempts and the clock of its stored
// times and log durations. Callers pass `{}` for the process's own; tests hand in a
// sleeper that does not wait and a manual clock.
#pragma once

#include <memory>

#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

// The process's sleeper, shared without ownership.
inline std::shared_ptr<runtime::Sleeper> process_sleeper() {
  return std::shared_ptr<runtime::Sleeper>(std::shared_ptr<void>{}, &runtime::real_sleeper());
}

struct PipelineServices {
  // Shared because the background pre-analysis may outlive the run that started it.
  std::shared_ptr<runtime::Sleeper> sleeper = process_sleeper();
  const runtime::Clock* clock = &runtime::system_clock();
};

}  // namespace vexorant::commands::ai_subtitles
