// Local calendar time of an instant and the three texts made from it: the RFC 3339 timestamp
// with a numeric offset, the date of the daily file and the console's wall-clock time.
#pragma once

#include <string>

#include "runtime/clock.hpp"

namespace vexorant::logger {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1-12
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  long utc_offset_seconds = 0;  // east of UTC is positive
};

// The instant in the process's time zone (TZ), to the whole second.
LocalTime local_time(runtime::SystemTime instant);

// The texts of one second that every event in it shares.
struct LocalTimeTexts {
  std::string rfc3339;     // 2025-03-01T14:05:09+08:00
  std::string wall_clock;  // 14:05:09
};

// The instant's texts, made once per second and thread: events come in bursts within one
// second, and localtime_r takes a process-wide lock. A change of TZ shows from the next second.
const LocalTimeTexts& local_time_texts(runtime::SystemTime instant);

bool same_date(const LocalTime& a, const LocalTime& b) noexcept;

// 2025-03-01T14:05:09+08:00
std::string rfc3339(const LocalTime& time);
// 2025-03-01
std::string local_date_string(const LocalTime& time);
// 14:05:09
std::string wall_clock_time(const LocalTime& time);

}  // namespace vexorant::logger
