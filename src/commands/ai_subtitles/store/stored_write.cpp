// The waiting of the writes that must be stored, and its log lines.
#include "commands/ai_subtitles/store/stored_write.hpp"

#include <optional>
#include <utility>

#include "commands/ai_subtitles/store/log_target.hpp"
#include "database/busy_retry.hpp"
#include "logger/log.hpp"
#include "runtime/linked_stop.hpp"

namespace vexorant::commands::ai_subtitles {

namespace {

// One stop source for the whole process, shared by all writes that wait here.
std::stop_source& give_up() {
  // Still asked by writes that finish while the process shuts down.
  static auto* source = new std::stop_source();
  return *source;
}

}  // namespace

std::expected<std::int64_t, std::string> write_until_stored(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<std::int64_t, std::string>()>& write, std::stop_token stop) {
  // Kept apart from the linked token, because the log lines below must know whether the process is
  // ending or only the caller has stopped.
  const std::stop_token ending = give_up().get_token();
  runtime::LinkedStop stopped{stop, ending};
  int tries = 1;
  auto written = database::retry_while_held(
      write, {.stop = stopped.get_token(), .on_held = [&](int tried, const std::string& error) {
                // Counts the try about to come: refused at tries 1 and 2 and stored at the third,
                // `tries` is 3 and the line below says "after 3 attempts". Only the first refusal
                // is logged, so a long hold does not fill the log.
                tries = tried + 1;
                if (tried == 1) {
                  logger::warn(log_target,
                               "[Sub:Task {}] Could not store {} yet, retrying "
                               "while another connection holds the database: {}",
                               short_id, what, error);
                }
              }});
  // A write stored at once logs nothing. One given up through the caller's own stop is not logged
  // here either; the caller has the error and decides.
  if (written && tries > 1) {
    logger::info(log_target, "[Sub:Task {}] Stored {} after {} attempts", short_id, what, tries);
  } else if (!written && database::is_busy_error(written.error()) && ending.stop_requested()) {
    logger::error(log_target, "[Sub:Task {}] Gave up storing {} as the program ends: {}", short_id, what,
                  written.error());
  }
  return written;
}

std::expected<void, json::ApiError> run_until_stored(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<void, json::ApiError>()>& operation, std::stop_token stop) {
  // The operation's own error, kept whole for the caller; its message decides the waiting.
  std::optional<json::ApiError> failure;
  auto done = write_until_stored(
      short_id, what,
      [&]() -> std::expected<std::int64_t, std::string> {
        auto result = operation();
        // The operation reports no row count, so 0 stands in and is dropped again below.
        if (result) return 0;
        // Each failed try replaces the one before, so the caller gets the last. The message is
        // copied, not moved, into the result, which leaves the stored error whole.
        failure = std::move(result.error());
        return std::unexpected(failure->message);
      },
      std::move(stop));
  // The dereference relies on write_until_stored returning only errors that came from the lambda
  // above, which fills `failure` before it returns one.
  if (!done) return std::unexpected(std::move(*failure));
  return {};
}

// A stop request cannot be taken back, so this belongs to the end of the process alone. Calling it
// again changes nothing.
void give_up_stored_writes() { give_up().request_stop(); }

}  // namespace vexorant::commands::ai_subtitles
