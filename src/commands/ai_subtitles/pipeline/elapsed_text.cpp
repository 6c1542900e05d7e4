// Durations in log lines.
#include "commands/ai_subtitles/pipeline/elapsed_text.hpp"

#include <fmt/core.h>

#include <chrono>

namespace vexorant::commands::ai_subtitles {

// Formats a duration as short log text, in seconds or minutes, and measures one from a steady
// start time.
std::string elapsed_text(runtime::Duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() < 60) return fmt::format("{:.1f}s", seconds);
  // There is no hour unit: 5400 seconds gives "90.0min".
  return fmt::format("{:.1f}min", seconds / 60.0);
}

std::string elapsed_since(const runtime::Clock& clock, runtime::SteadyTime start) {
  return elapsed_text(clock.steady_now() - start);
}

}  // namespace vexorant::commands::ai_subtitles
