// The file sink's writer: appends lines to "vexorant.log.<local date>" in the log folder and
// moves to a new file at the first write or flush after local midnight.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "logger/local_time.hpp"
#include "runtime/clock.hpp"

namespace vexorant::logger {

inline constexpr std::string_view kLogFileBaseName = "vexorant.log";

// The folder joined with "vexorant.log.<date>".
std::filesystem::path log_file_path(const std::filesystem::path& folder, std::string_view date);

class DailyLogWriter {
 public:
  // Opens (appending, creating when absent) the file of the clock's current local date.
  // Fails with the file system's error text.
  static std::expected<DailyLogWriter, std::string> open(std::filesystem::path folder, const runtime::Clock& clock);

  DailyLogWriter(DailyLogWriter&& other) noexcept;
  DailyLogWriter& operator=(DailyLogWriter&& other) noexcept;
  DailyLogWriter(const DailyLogWriter&) = delete;
  DailyLogWriter& operator=(const DailyLogWriter&) = delete;
  ~DailyLogWriter();

  // Writes the whole line to the current day's file. When the day's file cannot be opened
  // the line is not written and the old file stays current, so the next write tries again.
  std::expected<void, std::string> write(std::string_view line);
  // Moves to the current day's file when the date has changed; lines are not buffered here.
  std::expected<void, std::string> flush();

  const std::filesystem::path& current_path() const noexcept { return path_; }

 private:
  DailyLogWriter(std::filesystem::path folder, const runtime::Clock& clock, LocalTime date, std::filesystem::path path,
                 int fd);

  std::expected<void, std::string> roll_to_current_date();

  std::filesystem::path folder_;
  const runtime::Clock* clock_;
  LocalTime date_;                         // of the open file
  std::chrono::seconds checked_second_{};  // the date is looked up again only in a new second
  std::filesystem::path path_;
  int fd_;
};

}  // namespace vexorant::logger
