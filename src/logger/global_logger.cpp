// The process-wide logger holder.
#include "logger/global_logger.hpp"

#include <atomic>

#include "logger/filter.hpp"
#include "logger/logger.hpp"

namespace vexorant::logger {
namespace {

std::atomic<Logger*> g_installed{nullptr};

}  // namespace

Logger* installed_logger() noexcept { return g_installed.load(std::memory_order_acquire); }

bool install_logger(std::unique_ptr<Logger>& logger) noexcept {
  Logger* expected = nullptr;
  if (!g_installed.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) {
    return false;
  }
  // Deliberately never deleted: other threads may be inside a call until the process ends.
  Logger* installed = logger.release();
  detail::g_lowest_enabled_level.store(installed->lowest_enabled_level(), std::memory_order_relaxed);
  return true;
}

void close_level_gate() noexcept { detail::g_lowest_enabled_level.store(kLevelOff, std::memory_order_relaxed); }

}  // namespace vexorant::logger
