// One logger: the filter in front of the three sinks (daily file through the writer thread,
// console, page). The process-wide one is started by init_logger; tests build their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "logger/filter.hpp"
#include "logger/log.hpp"
#include "logger/non_blocking_writer.hpp"
#include "logger/ui_log_record.hpp"
#include "runtime/clock.hpp"

namespace vexorant::logger {

struct LoggerOptions {
  std::filesystem::path log_dir;
  Filter filter = Filter::default_filter();
  const runtime::Clock* clock = &runtime::system_clock();
  // Where console lines go; null for no console sink.
  std::FILE* console = stdout;
  bool console_colour = true;
  // The page sink from the first event on; none: file and console only until one is attached.
  PageEmitter page;
  std::size_t queue_capacity = NonBlockingWriter::kDefaultCapacity;
};

class Logger {
 public:
  // Opens today's log file and starts the writer thread. Fails with the file system's error
  // text, or when the thread cannot be started.
  static std::expected<std::unique_ptr<Logger>, std::string> open(LoggerOptions options);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Writes every queued line before it returns.
  ~Logger();

  bool enabled(Level level, std::string_view target) const noexcept {
    return static_cast<std::uint8_t>(level) >= filter_.lowest_threshold() && filter_.enabled(level, target);
  }
  std::uint8_t lowest_enabled_level() const noexcept { return filter_.lowest_threshold(); }

  // This logger's counterpart of the call API of log.hpp.
  template <typename... Args>
  void log(Level level, std::string_view target, Fields fields, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
      dispatch(level, target, std::span<const Field>(fields.begin(), fields.size()), format,
               fmt::make_format_args(args...));
    }
  }
  template <typename... Args>
  void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
      dispatch(level, target, {}, format, fmt::make_format_args(args...));
    }
  }

  // Formats one event that passed the filter and hands it to the sinks. Never throws; an event
  // that cannot be formatted is lost.
  void dispatch(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
                fmt::format_args args) noexcept;

  // Attaches (or replaces) the page sink. Until then events go to the file and console only.
  void set_page_emitter(PageEmitter emitter);

  // Waits until the lines logged so far are in the file.
  std::expected<void, std::string> flush();
  // Writes the queued lines and ends the writer thread; later file lines are dropped.
  void shutdown();

 private:
  Logger(LoggerOptions options, std::unique_ptr<NonBlockingWriter> writer);
  void write_console(const std::string& line) noexcept;

  Filter filter_;
  const runtime::Clock* clock_;
  std::FILE* console_;
  bool console_colour_;
  std::unique_ptr<NonBlockingWriter> writer_;
  std::atomic<std::shared_ptr<const PageEmitter>> page_emitter_;
};

}  // namespace vexorant::logger
