// Thread numbers from one process-wide counter.
#include "logger/thread_number.hpp"

#include <atomic>

namespace vexorant::logger {
namespace {

std::atomic<std::uint64_t> g_next_thread_number{1};

}  // namespace

std::uint64_t thread_number() noexcept {
  thread_local const std::uint64_t number = g_next_thread_number.fetch_add(1, std::memory_order_relaxed);
  return number;
}

namespace {

// Static initialisation runs on the main thread, before any other thread exists.
[[maybe_unused]] const std::uint64_t g_main_thread_number = thread_number();

}  // namespace

}  // namespace vexorant::logger
