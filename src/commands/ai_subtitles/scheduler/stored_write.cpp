// The retry loop of a run's end writes.
#include "commands/ai_subtitles/scheduler/stored_write.hpp"

#include <chrono>

#include "commands/ai_subtitles/scheduler/scheduler_activity.hpp"
#include "commands/ai_subtitles/store/log_target.hpp"
#include "logger/log.hpp"
#include "runtime/clock.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// Between two tries: a refused write has mostly waited out the busy time already, and a
// write that fails at once (a full disk, say) must not spin.
constexpr std::chrono::seconds kRetryPause{1};

}  // namespace

std::optional<std::int64_t> write_until_stored(std::string_view short_id, std::string_view what,
                                               const std::function<std::expected<std::int64_t, std::string>()>& write) {
  const std::stop_token give_up = scheduler_give_up_token();
  for (int attempt = 1;; ++attempt) {
    auto written = write();
    if (written) {
      if (attempt > 1) {
        logger::info(log_target, "[Sub:Task {}] Stored {} after {} attempts", short_id, what, attempt);
      }
      return *written;
    }
    if (give_up.stop_requested()) {
      logger::error(log_target, "[Sub:Task {}] Gave up storing {} as the program ends: {}", short_id, what,
                    written.error());
      return std::nullopt;
    }
    if (attempt == 1) {
      logger::warn(log_target, "[Sub:Task {}] Could not store {} yet, retrying: {}", short_id, what, written.error());
    }
    runtime::real_sleeper().sleep_for(kRetryPause, give_up);
  }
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

}  // namespace vexorant::commands::ai_subtitles
