// The set-once holder of the process-wide logger behind the call API of log.hpp.
#pragma once

#include <memory>

namespace vexorant::logger {

class Logger;

// The installed logger, or null before logging starts. Once set it is never emptied or
// destroyed, so a pointer taken here stays valid for the life of the process.
Logger* installed_logger() noexcept;

// Installs `logger` and opens the call API's level gate to its filter. Returns false, leaving
// the first logger in force, when one is already installed.
bool install_logger(std::unique_ptr<Logger>& logger) noexcept;

// Closes the level gate again: later calls stop at the level test.
void close_level_gate() noexcept;

}  // namespace vexorant::logger
