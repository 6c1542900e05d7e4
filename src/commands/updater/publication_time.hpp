// The publication time of a release: read from the manifest's RFC 3339 date-time (any
// offset) and shown to the page in UTC with whole seconds.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexorant::commands::updater {

// "2025-03-01T16:30:00.750+08:00" gives 1740817800: the instant in whole Unix seconds,
// any fraction of a second dropped. "T" and "Z" may be lower case; the seconds run to 59.
std::expected<std::int64_t, std::string> parse_rfc3339_seconds(std::string_view text);

// 1740817800 gives "2025-03-01T08:30:00+00:00".
std::string format_utc_rfc3339(std::int64_t unix_seconds);

}  // namespace vexorant::commands::updater
