// A write of a run's end that the page will be told about, run until the database takes
// it. Another process may hold the database longer than its busy wait (a backup tool, a
// database browser); announcing the end anyway would leave the row "processing" for good,
// its resource lane taken and the page believing what was never stored. So the write is
// tried again, each try waiting out the database's own busy time, until it is stored or
// the end of the process gives it up; only then does the caller go on to its event.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/api_response.hpp"

namespace vexorant::commands::ai_subtitles {

// The rows `write` changed once it succeeded; none when the end of the process gave it up
// first (the row is then left to the next start-up's recovery). `what` names the write in
// the log lines of the run `short_id`.
std::optional<std::int64_t> write_until_stored(std::string_view short_id, std::string_view what,
                                               const std::function<std::expected<std::int64_t, std::string>()>& write);

// The same for a task-store operation, whose failure is an `ApiError`: true once it
// succeeded.
bool run_until_stored(std::string_view short_id, std::string_view what,
                      const std::function<std::expected<void, json::ApiError>()>& operation);

}  // namespace vexorant::commands::ai_subtitles
