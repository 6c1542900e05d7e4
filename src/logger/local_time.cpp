// Conversion to local time through localtime_r, with a per-thread cache of the last second.
#include "logger/local_time.hpp"

#include <ctime>
#include <cstdlib>

#include <fmt/format.h>

namespace vexorant::logger {
namespace {

LocalTime convert(std::time_t seconds) {
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr && gmtime_r(&seconds, &parts) == nullptr) {
    return LocalTime{};
  }
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     parts.tm_gmtoff};
}

}  // namespace

LocalTime local_time(runtime::SystemTime instant) {
  const auto since_epoch =
      std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  const auto seconds = static_cast<std::time_t>(since_epoch);
  // Events come in bursts within one second; localtime_r takes a process-wide lock.
  thread_local std::time_t cached_seconds = 0;
  thread_local bool cached = false;
  thread_local LocalTime cached_time;
  if (!cached || cached_seconds != seconds) {
    cached_time = convert(seconds);
    cached_seconds = seconds;
    cached = true;
  }
  return cached_time;
}

std::string rfc3339(const LocalTime& time) {
  const long offset_minutes = std::labs(time.utc_offset_seconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", time.year, time.month,
                     time.day, time.hour, time.minute, time.second,
                     time.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                     offset_minutes % 60);
}

std::string local_date_string(const LocalTime& time) {
  return fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
}

std::string wall_clock_time(const LocalTime& time) {
  return fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
}

}  // namespace vexorant::logger
