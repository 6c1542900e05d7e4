// How the pipeline's log lines write a duration.
#pragma once

#include <string>

#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

// Seconds with one decimal and "s" while fewer than 60 whole seconds have passed
// ("59.9s", also "60.0s" for 59.97 s), else minutes with one decimal and "min" ("1.5min").
std::string elapsed_text(runtime::Duration elapsed);

// The time since `start` on the clock's steady time.
std::string elapsed_since(const runtime::Clock& clock, runtime::SteadyTime start);

}  // namespace vexorant::commands::ai_subtitles
