// Daily file writing with POSIX file descriptors.
#include "logger/daily_log_writer.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "logger/local_time.hpp"

namespace vexorant::logger {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

std::expected<int, std::string> open_for_append(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return std::unexpected(error_text(errno));
  }
  return fd;
}

std::string current_date(const runtime::Clock& clock) {
  return local_date_string(local_time(clock.system_now()));
}

}  // namespace

std::filesystem::path log_file_path(const std::filesystem::path& folder, std::string_view date) {
  return folder / fmt::format("{}.{}", kLogFileBaseName, date);
}

std::expected<DailyLogWriter, std::string> DailyLogWriter::open(std::filesystem::path folder,
                                                                const runtime::Clock& clock) {
  std::string date = current_date(clock);
  std::filesystem::path path = log_file_path(folder, date);
  auto fd = open_for_append(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  return DailyLogWriter(std::move(folder), clock, std::move(date), std::move(path), *fd);
}

DailyLogWriter::DailyLogWriter(std::filesystem::path folder, const runtime::Clock& clock,
                               std::string date, std::filesystem::path path, int fd)
    : folder_(std::move(folder)),
      clock_(&clock),
      date_(std::move(date)),
      path_(std::move(path)),
      fd_(fd) {}

DailyLogWriter::DailyLogWriter(DailyLogWriter&& other) noexcept
    : folder_(std::move(other.folder_)),
      clock_(other.clock_),
      date_(std::move(other.date_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)) {}

DailyLogWriter& DailyLogWriter::operator=(DailyLogWriter&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    folder_ = std::move(other.folder_);
    clock_ = other.clock_;
    date_ = std::move(other.date_);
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
  std::string date = current_date(*clock_);
  if (date == date_) {
    return {};
  }
  std::filesystem::path path = log_file_path(folder_, date);
  auto fd = open_for_append(path);
  if (!fd) {
    return std::unexpected(fd.error());
  }
  ::close(fd_);
  fd_ = *fd;
  date_ = std::move(date);
  path_ = std::move(path);
  return {};
}

std::expected<void, std::string> DailyLogWriter::write(std::string_view line) {
  if (auto rolled = roll_to_current_date(); !rolled) {
    return rolled;
  }
  while (!line.empty()) {
    const ssize_t written = ::write(fd_, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::unexpected(error_text(errno));
    }
    if (written == 0) {
      return std::unexpected(std::string("failed to write whole buffer"));
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> DailyLogWriter::flush() { return roll_to_current_date(); }

}  // namespace vexorant::logger
