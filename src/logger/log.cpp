// The process-wide end of the logging call API: the level gate and the hand-over of passing
// events to the installed logger.
#include "logger/log.hpp"

#include "logger/global_logger.hpp"
#include "logger/logger.hpp"

namespace vexorant::logger::detail {

// Above `error`: nothing passes until a logger is installed.
std::atomic_uint8_t g_lowest_enabled_level{static_cast<std::uint8_t>(Level::error) + 1};

bool target_enabled(Level level, std::string_view target) noexcept {
  const Logger* logger = installed_logger();
  return logger != nullptr && logger->enabled(level, target);
}

void dispatch(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
              fmt::format_args args) noexcept {
  if (Logger* logger = installed_logger()) {
    logger->dispatch(level, target, fields, format, args);
  }
}

}  // namespace vexorant::logger::detail
