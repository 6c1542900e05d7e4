// A write that the page will be told about, or that a run needs to go on, run until the
// database takes it. Another process may hold the database longer than its busy wait (a
// backup tool, a database browser); announcing the write anyway would leave the row
// "processing" for good, its resource lane taken and the page believing what was never
// stored, and failing a run for it would throw away work the user waited for. So the
// write is tried again, each try waiting out the database's own busy time, until it is
// stored or the end of the process gives it up; only then does the caller go on.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/api_response.hpp"

namespace vexorant::commands::ai_subtitles {

// The rows `write` changed once it succeeded; none when the end of the process gave it up
// first (the row is then left to the next start-up's recovery). `what` names the write in
// the log lines of the run `short_id`. Every failure is tried again: a run's end must be
// stored whatever held it up.
std::optional<std::int64_t> write_until_stored(std::string_view short_id, std::string_view what,
                                               const std::function<std::expected<std::int64_t, std::string>()>& write);

// The same for a task-store operation, whose failure is an `ApiError`: true once it
// succeeded.
bool run_until_stored(std::string_view short_id, std::string_view what,
                      const std::function<std::expected<void, json::ApiError>()>& operation);

// The rows `write` changed, tried again only while another connection holds the database
// (any other failure is returned at once), and only until `stop` is requested or the end
// of the process gives it up: then the last failure is returned.
std::expected<std::int64_t, std::string> write_while_held(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<std::int64_t, std::string>()>& write, std::stop_token stop);

// The end of the process waits no longer for the writes above: from now on each gives up
// after its current try.
void give_up_stored_writes();

}  // namespace vexorant::commands::ai_subtitles
