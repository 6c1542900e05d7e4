// The task status answer and its UTC timestamps.
#include "commands/system/task_status.hpp"

#include <chrono>

#include <fmt/format.h>

namespace vexorant::commands::system {

std::string utc_timestamp(runtime::SystemTime time) {
  using namespace std::chrono;
  const auto nanos = time_point_cast<nanoseconds>(time);
  // Rounds down rather than towards zero, so times before 1970 work: one second before the epoch
  // falls on 1969-12-31 at 23:59:59, not on a negative clock time.
  const auto day = floor<days>(nanos);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(nanos - day)};
  // Also rounded down, so the fraction stays between 0 and 999,999,999.
  const auto fraction = (nanos - floor<seconds>(nanos)).count();
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                 clock.hours().count(), clock.minutes().count(), clock.seconds().count());
  // Tries the coarsest unit first: 120,000,000 ns gives ".120", 120,500,000 gives ".120500" and 1
  // gives ".000000001". The zero padding keeps the leading zeros that carry the value.
  if (fraction % 1'000'000 == 0) {
    if (fraction != 0) fmt::format_to(std::back_inserter(text), ".{:03}", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0) {
    fmt::format_to(std::back_inserter(text), ".{:06}", fraction / 1'000);
  } else {
    fmt::format_to(std::back_inserter(text), ".{:09}", fraction);
  }
  text.append("+00:00");
  return text;
}

json::ApiResponse<model::TaskStatusInfo> get_task_status(std::string_view task_id, const runtime::Clock& clock) {
  // Two separate readings, so the two stamps may differ slightly.
  std::string created_at = utc_timestamp(clock.system_now());
  std::string updated_at = utc_timestamp(clock.system_now());
  return json::ApiResponse<model::TaskStatusInfo>::ok({
      .task_id = std::string(task_id),
      .task_type = "media",
      .status = model::TaskState::running,
      .progress = 50.0,
      .message = "Processing...",
      .created_at = std::move(created_at),
      .updated_at = std::move(updated_at),
  });
}

// The id is ignored, so an unknown or empty one is answered with success too.
json::ApiResponse<json::NoData> cancel_task(std::string_view) { return json::ApiResponse<json::NoData>::ok(); }

}  // namespace vexorant::commands::system
