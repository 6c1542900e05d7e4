// Shared pieces of the logging tests.
#include "logger/log_test_support.hpp"

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace vexorant::logger::testing {
namespace {

// Sets the time zone as a side effect of initializing this constant, then gives the tests instants
// and file lines to compare.
[[maybe_unused]] const bool g_zone_set = [] {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  return true;
}();

}  // namespace

runtime::SystemTime local_instant(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  // The date and time are added up as if they were UTC, then the offset is taken away: 14:05:09
  // becomes 06:05:09 UTC.
  const sys_days date{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}};
  return runtime::SystemTime{date + hours{hour} + minutes{minute} + seconds{second} - kTestZoneOffset};
}

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vexorant::logger::testing
