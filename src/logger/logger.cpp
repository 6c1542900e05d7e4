// Event dispatch to the file, console and page sinks.
#include "logger/logger.hpp"

#include <iterator>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "logger/event_text.hpp"
#include "logger/local_time.hpp"
#include "logger/thread_number.hpp"

namespace vexorant::logger {
namespace {

// Set while this thread is inside a page emitter: its own log calls skip the page sink.
thread_local bool t_emitting_to_page = false;

// Clears the flag on every way out, an exception included, so a throwing emitter does not cut this
// thread off from the page. Resetting to false is enough because dispatch returns before opening a
// second scope on the same thread.
class EmittingScope {
 public:
  EmittingScope() noexcept { t_emitting_to_page = true; }
  ~EmittingScope() { t_emitting_to_page = false; }
  EmittingScope(const EmittingScope&) = delete;
  EmittingScope& operator=(const EmittingScope&) = delete;
};

}  // namespace

// The file is opened before the writer starts, and a Logger is built only once both succeed. The
// clock is kept by pointer, so it must outlive the logger.
std::expected<std::unique_ptr<Logger>, std::string> Logger::open(LoggerOptions options) {
  auto file = DailyLogWriter::open(options.log_dir, *options.clock);
  if (!file) {
    return std::unexpected(file.error());
  }
  auto writer = NonBlockingWriter::start(std::move(*file), options.queue_capacity);
  if (!writer) {
    return std::unexpected(writer.error());
  }
  return std::unique_ptr<Logger>(new Logger(std::move(options), std::move(*writer)));
}

Logger::Logger(LoggerOptions options, std::unique_ptr<NonBlockingWriter> writer)
    : filter_(std::move(options.filter)),
      clock_(options.clock),
      console_(options.console),
      console_colour_(options.console_colour),
      writer_(std::move(writer)) {
  if (options.page) {
    set_page_emitter(std::move(options.page));
  }
}

Logger::~Logger() { shutdown(); }

// Does not test the filter; an event that arrives here is written. The file comes first and the
// page last, so an emitter that throws cannot cost the event its file line.
void Logger::dispatch(Level level, std::string_view target, std::span<const Field> fields, fmt::string_view format,
                      fmt::format_args args) noexcept {
  try {
    fmt::memory_buffer message;
    fmt::vformat_to(std::back_inserter(message), format, args);
    const EventText text = event_text(std::string_view(message.data(), message.size()), fields);
    // One clock reading serves all three sinks, so they show the same second.
    const LocalTimeTexts& now = local_time_texts(clock_->system_now());

    writer_->push(file_line(now.rfc3339, level, text, thread_number()));

    if (console_ != nullptr) {
      write_console(console_line(now.wall_clock, level, text, console_colour_));
    }

    // A log call made inside the emitter still gets its file and console lines, but going on would
    // call the emitter again, without end.
    if (t_emitting_to_page) {
      return;
    }
    // This shared_ptr keeps the emitter alive through the call even if another thread replaces it
    // meanwhile.
    const std::shared_ptr<const PageEmitter> emitter = page_emitter_.load();
    // The pointer is null until an emitter is set, and a stored emitter may itself be empty, which
    // leaves the page detached.
    if (emitter && *emitter) {
      const UiLogRecord record{now.rfc3339, std::string(level_name(level)), std::string(target),
                               format_log_message(text)};
      EmittingScope scope;
      (*emitter)(record);
    }
  } catch (...) {
    // Logging never fails its caller.
  }
}

void Logger::write_console(const std::string& line) noexcept {
  // One locked write per line keeps lines from different threads whole.
  flockfile(console_);
  fwrite_unlocked(line.data(), 1, line.size(), console_);
  // Flushed while the lock is still held, so the line shows at once even when the stream is fully
  // buffered.
  fflush_unlocked(console_);
  funlockfile(console_);
}

void Logger::set_page_emitter(PageEmitter emitter) {
  // Swaps the whole pointer, so a dispatch that has already loaded the old emitter may still call
  // it after this returns.
  page_emitter_.store(std::make_shared<const PageEmitter>(std::move(emitter)));
}

std::expected<void, std::string> Logger::flush() { return writer_->flush(); }

// Can run twice, from the exit path and from the destructor, so it relies on stop() accepting a
// repeated call.
void Logger::shutdown() { writer_->stop(); }

}  // namespace vexorant::logger
