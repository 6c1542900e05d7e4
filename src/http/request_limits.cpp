// The process-wide request limits behind a mutex: requests read them from many threads.
#include "http/request_limits.hpp"

#include <mutex>

namespace vexorant::http {
namespace {

std::mutex& limits_mutex() {
  static std::mutex mutex;
  return mutex;
}

RequestLimits& current_limits() {
  static RequestLimits limits;
  return limits;
}

void store(const RequestLimits& limits) {
  std::lock_guard lock(limits_mutex());
  current_limits() = limits;
}

}  // namespace

RequestLimits request_limits() {
  std::lock_guard lock(limits_mutex());
  return current_limits();
}

ScopedRequestLimits::ScopedRequestLimits(const RequestLimits& limits) : earlier_(request_limits()) { store(limits); }

ScopedRequestLimits::~ScopedRequestLimits() { store(earlier_); }

}  // namespace vexorant::http
