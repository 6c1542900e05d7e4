// Conversion to local time through localtime_r, and the per-thread texts of the last second.
#include "logger/local_time.hpp"

#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

namespace vexorant::logger {
namespace {

// Breaks instants into local calendar fields and formats those as text. An instant is floored to
// whole seconds and converted by localtime_r, with gmtime_r as the fallback and the 1970 defaults
// when both fail. Each thread keeps the texts of its last second, so the conversion runs again
// just when the second changes.
LocalTime convert(std::time_t seconds) {
  std::tm parts{};
  if (localtime_r(&seconds, &parts) == nullptr && gmtime_r(&seconds, &parts) == nullptr) {
    return LocalTime{};
  }
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,  parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     parts.tm_gmtoff};
}

std::time_t whole_seconds(runtime::SystemTime instant) {
  // Floor keeps instants before 1970 in their own second: -0.5 s becomes -1, where a plain cast
  // would give 0.
  return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count());
}

}  // namespace

LocalTime local_time(runtime::SystemTime instant) { return convert(whole_seconds(instant)); }

// The reference is to this thread's cache, and a later call for another second overwrites it; copy
// the texts to keep them.
const LocalTimeTexts& local_time_texts(runtime::SystemTime instant) {
  thread_local std::time_t cached_seconds = 0;
  // A separate flag is needed because 0 is itself a valid second.
  thread_local bool cached = false;
  thread_local LocalTimeTexts texts;
  const std::time_t seconds = whole_seconds(instant);
  if (!cached || cached_seconds != seconds) {
    const LocalTime time = convert(seconds);
    texts.rfc3339 = rfc3339(time);
    texts.wall_clock = wall_clock_time(time);
    cached_seconds = seconds;
    cached = true;
  }
  return texts;
}

bool same_date(const LocalTime& a, const LocalTime& b) noexcept {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

std::string rfc3339(const LocalTime& time) {
  // The sign is written separately, so the division works on the magnitude: -12600 s gives 210
  // minutes and "-03:30".
  const long offset_minutes = std::labs(time.utc_offset_seconds) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", time.year, time.month, time.day, time.hour,
                     time.minute, time.second, time.utc_offset_seconds < 0 ? '-' : '+', offset_minutes / 60,
                     offset_minutes % 60);
}

std::string local_date_string(const LocalTime& time) {
  return fmt::format("{:04}-{:02}-{:02}", time.year, time.month, time.day);
}

std::string wall_clock_time(const LocalTime& time) {
  return fmt::format("{:02}:{:02}:{:02}", time.hour, time.minute, time.second);
}

}  // namespace vexorant::logger
