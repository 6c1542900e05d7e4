// A write that the page will be told about, or that a run needs to go on, waits while
// another process holds the database (a backup tool, a database browser): announcing it
// anyway would tell the page what was never stored, and failing the run for it would throw
// away work the user waited for. So a write refused as busy or locked is tried again, each
// try waiting out the database's own busy time, until it is stored, its caller stops it
// or the end of the process gives it up. Every other failure (a full disk, a read-only or
// damaged file) comes back at once: waiting would never end, and the caller's failure
// path (log, tell the page, leave the row to the next start-up's recovery) must run.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json/api_response.hpp"

namespace vexorant::commands::ai_subtitles {

// The rows `write` changed, or its last failure: one that was not a held database, or the
// held database's once `stop` was requested or the end of the process gave the write up.
// `what` names the write in the log lines of the run `short_id`.
std::expected<std::int64_t, std::string> write_until_stored(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<std::int64_t, std::string>()>& write, std::stop_token stop = {});

// The same for a task-store operation, whose failure is an `ApiError`.
std::expected<void, json::ApiError> run_until_stored(
    std::string_view short_id, std::string_view what,
    const std::function<std::expected<void, json::ApiError>()>& operation, std::stop_token stop = {});

// The end of the process waits no longer for the writes above: from now on each gives up
// after its current try.
void give_up_stored_writes();

}  // namespace vexorant::commands::ai_subtitles
