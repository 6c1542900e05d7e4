// The retry loop of the writes that must be stored.
#include "commands/ai_subtitles/store/stored_write.hpp"

#include <chrono>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "database/busy_error.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Between two tries: a refused write has mostly waited out the busy time already, and a
// write that fails at once (a full disk, say) must not spin.
constexpr std::chrono::seconds kRetryPause{1};

std::stop_source& give_up() {
  // Still asked by writes that finish while the process shuts down.
  static auto* source = new std::stop_source();
  return *source;
}

// Tries `write` until it succeeds, a failure is not `retried`, or `stop` or the end of
// the process ends the waiting; the last failure then.
std::expected<std::int64_t, std::string> write_with_retries(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<std::int64_t, std::string>()>& write,
    const std::function<bool(const std::string&)>& retried, const std::stop_token& stop) {
  const std::stop_token ending = give_up().get_token();
  for (int attempt = 1;; ++attempt) {
    auto written = write();
    if (written) {
      if (attempt > 1) {
        logger::info(log_target, "[Sub:Task {}] Stored {} after {} attempts", short_id, what, attempt);
      }
      return written;
    }
    if (!retried(written.error()) || stop.stop_requested()) return written;
    if (ending.stop_requested()) {
      logger::error(log_target, "[Sub:Task {}] Gave up storing {} as the program ends: {}", short_id, what,
                    written.error());
      return written;
    }
    if (attempt == 1) {
      logger::warn(log_target, "[Sub:Task {}] Could not store {} yet, retrying: {}", short_id, what, written.error());
    }
    {
      std::stop_source pause;
      std::stop_callback on_end(ending, [&pause] { pause.request_stop(); });
      std::stop_callback on_stop(stop, [&pause] { pause.request_stop(); });
      runtime::real_sleeper().sleep_for(kRetryPause, pause.get_token());
    }
    // A stop that came during the pause does not wait out another busy time.
    if (stop.stop_requested()) return written;
  }
}

}  // namespace

std::optional<std::int64_t> write_until_stored(std::string_view short_id, std::string_view what,
                                               const std::function<std::expected<std::int64_t, std::string>()>& write) {
  auto written = write_with_retries(short_id, what, write, [](const std::string&) { return true; }, {});
  if (!written) return std::nullopt;
  return *written;
}

bool run_until_stored(std::string_view short_id, std::string_view what,
                      const std::function<std::expected<void, json::ApiError>()>& operation) {
  return write_until_stored(short_id, what,
                            [&]() -> std::expected<std::int64_t, std::string> {
                              if (auto done = operation(); !done)
                                return std::unexpected(std::move(done.error().message));
                              return 0;
                            })
      .has_value();
}

std::expected<std::int64_t, std::string> write_while_held(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<std::int64_t, std::string>()>& write, std::stop_token stop) {
  return write_with_retries(short_id, what, write, database::is_busy_error, stop);
}

void give_up_stored_writes() { give_up().request_stop(); }

}  // namespace vexorant::commands::ai_subtitles
