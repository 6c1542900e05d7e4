// Shared pieces of the logging tests: a fixed time zone, local instants, temporary folders
// and file reading.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "support/temp_dir.hpp"

namespace vexorant::logger::testing {

// Every logging test runs in Asia/Shanghai (+08:00, no daylight saving time), set before main.
inline constexpr std::chrono::hours kTestZoneOffset{8};

// The instant that the test zone shows as the given local date and time.
runtime::SystemTime local_instant(int year, unsigned month, unsigned day, int hour, int minute, int second);

using test_support::TempDir;

// The file's lines without their line feeds; empty when the file is missing.
std::vector<std::string> read_lines(const std::filesystem::path& file);

}  // namespace vexorant::logger::testing
