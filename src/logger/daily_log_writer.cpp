// Daily file writing with POSIX file descriptors.
#include "logger/daily_log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace vexorant::logger {
namespace {

// Appends log lines to one file per local day through a POSIX descriptor that the writer owns.
// Both writing and flushing first compare the clock's date with that of the open file and switch
// files when they differ. The clock is kept as a pointer, so it must outlive the writer. A
// descriptor of -1 marks a moved-from writer, which has nothing to close.
std::string error_text(int error) { return std::generic_category().message(error); }

// Log lines name the user's tasks, so a new file is the user's alone.
std::expected<int, std::string> open_for_append(const std::filesystem::path& path) {
  int fd;
  do {
    // O_APPEND places each write at the file's current end, so reopening a day's file adds to it.
    // The mode counts only when the file is created; an existing one keeps its permissions.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(error_text(errno));
  }
  return fd;
}

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& folder, std::string_view date) {
  return folder / fmt::format("{}.{}", kLogFileBaseName, date);
}

std::expected<DailyLogWriter, std::string> DailyLogWriter::open(std::filesystem::path folder,
                                                                const runtime::Clock& clock) {
  // One clock reading gives both the file name and the stored date, so they agree even when
  // opening at midnight.
  const LocalTime date = local_time(clock.system_now());
  std::filesystem::path path = log_file_path(folder, local_date_string(date));
  auto fd = open_for_append(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return DailyLogWriter(std::move(folder), clock, date, std::move(path), *fd);
}

DailyLogWriter::DailyLogWriter(std::filesystem::path folder, const runtime::Clock& clock, LocalTime date,
                               std::filesystem::path path, int fd)
    : folder_(std::move(folder)), clock_(&clock), date_(date), path_(std::move(path)), fd_(fd) {}

DailyLogWriter::DailyLogWriter(DailyLogWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      clock_(other.clock_),
      date_(other.date_),
      checked_second_(other.checked_second_),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)) {}

DailyLogWriter& DailyLogWriter::operator=(DailyLogWriter&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    folder_ = std::move(other.folder_);
    clock_ = other.clock_;
    date_ = other.date_;
    checked_second_ = other.checked_second_;
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

DailyLogWriter::~DailyLogWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::expected<void, std::string> DailyLogWriter::roll_to_current_date() {
  const runtime::SystemTime now = clock_->system_now();
  const auto second = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch());
  // Converting to local time is skipped for further lines within a second already checked, as the
  // date was settled by the first of them.
  if (second == checked_second_) {
    return {};
  }
  const LocalTime date = local_time(now);
  if (same_date(date, date_)) {
    checked_second_ = second;
    return {};
  }
  std::filesystem::path path = log_file_path(folder_, local_date_string(date));
  // The new file is opened before the old one is closed, and the members change only after that
  // succeeds. On failure `checked_second_` also stays as it was, so a retry within the same second
  // is not cut short above.
  auto fd = open_for_append(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  ::close(fd_);
  fd_ = *fd;
  date_ = date;
  path_ = std::move(path);
  checked_second_ = second;
  return {};
}

std::expected<void, std::string> DailyLogWriter::write(std::string_view line) {
  if (auto rolled = roll_to_current_date(); !rolled) {
    return rolled;
  }
  // A write may take only part of the line: if 60 of 100 bytes go out, the next round sends the
  // last 40. An error midway leaves the earlier part in the file.
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(error_text(errno));
    }
    // Zero bytes taken would leave the line unchanged and the loop without end, so it counts as a
    // failure.
    if (written == 0) {
      return std::unexpected(std::string("failed to write whole buffer"));
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> DailyLogWriter::flush() { return roll_to_current_date(); }

}  // namespace vexorant::logger
