// Waiting out another connection's hold on the database. A statement refused with
// SQLITE_BUSY or SQLITE_LOCKED has already waited out SQLite's own busy time; the holder
// (a backup tool, a database browser, a second copy of the program) may well let go
// later, so the statement is tried again after a short pause. Nothing else is tried
// again: a full disk, a read-only or damaged file, a refused constraint would only fail
// the same way, and a caller that waited for them would wait for ever.
#pragma once

#include <chrono>
#include <concepts>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <type_traits>

#include "database/busy_error.hpp"
#include "database/busy_wait_stop.hpp"
#include "runtime/clock.hpp"

namespace vexorant::database {

// Between two tries. A refused try has mostly waited out the busy time already, but a
// refusal that comes at once (SQLITE_LOCKED, or SQLITE_BUSY where SQLite does not wait)
// must not make the loop spin.
inline constexpr std::chrono::seconds held_retry_pause{1};

struct HeldRetry {
  // Ends the waiting: the last refusal is then returned.
  std::stop_token stop;
  runtime::Sleeper* sleeper = &runtime::real_sleeper();
  // Told of each refusal before its pause: the number of the try that was refused (1 for
  // the first) and the failure's text.
  std::function<void(int tried, const std::string& error)> on_held;
};

// Runs `attempt` (returning std::expected<T, std::string>) until it succeeds, fails for a
// reason other than a held database, or `retry.stop` is requested; its last result then.
template <class Attempt>
requires std::invocable<Attempt&>
auto retry_while_held(Attempt&& attempt, const HeldRetry& retry) -> std::invoke_result_t<Attempt&> {
  for (int tried = 1;; ++tried) {
    auto result = [&] {
      // SQLite's own busy wait inside the try ends on the same stop as the pauses.
      const BusyWaitStop scope(retry.stop);
      return attempt();
    }();
    if (result || !is_busy_error(result.error()) || retry.stop.stop_requested()) return result;
    if (retry.on_held) retry.on_held(tried, result.error());
    // A stop during the pause does not wait out another busy time.
    if (!retry.sleeper->sleep_for(held_retry_pause, retry.stop)) return result;
  }
}

}  // namespace vexorant::database
